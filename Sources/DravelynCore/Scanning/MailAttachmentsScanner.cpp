#include "DravelynCore/Scanning/MailAttachmentsScanner.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"

#include <QHash>
#include <QStringList>

#include <set>
#include <string>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// The folders named exactly `name` below root, depth first in listing
// order. Symbolic links are not followed; packages, hidden entries and found
// attachment folders are not entered. A folder refused on the way is
// recorded and the search goes on; a cancelled search returns what it has.
std::vector<fs::path> attachmentDirs(const fs::path& root, const std::string& name, AccessDenials& denials,
                                     const CancellationQuery& isCancelled)
{
    struct Frame {
        fs::path folder;
        std::vector<DirectoryEntry> entries;
        std::size_t next = 0;
    };
    const auto open = [&denials](const fs::path& folder) {
        DirectoryListing listing = listDirectory(folder, ListingOptions{false, false});
        if (listing.isRefused())
            denials.record(folder);
        return Frame{folder, std::move(listing.entries), 0};
    };

    std::vector<fs::path> found;
    // One frame per open level; an explicit stack keeps a deep tree from
    // exhausting the thread's stack.
    std::vector<Frame> stack;
    stack.push_back(open(root));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirectoryEntry& entry = frame.entries[frame.next++];
        if (isCancelled && isCancelled())
            return found;
        if (entry.kind != FileKind::directory)
            continue;
        const fs::path child = frame.folder / entry.name;
        if (entry.name == name)
            found.push_back(child);
        else if (!isPackageName(entry.name))
            stack.push_back(open(child)); // invalidates `frame`
    }
    return found;
}

} // namespace

MailAttachmentsScanner::MailAttachmentsScanner(std::optional<fs::path> home)
    : m_home(home ? *home : FileSystemUtils::home()),
      m_configHome(home ? *home / ".config" : BaseFolders::configHome()),
      m_dataHome(home ? *home / ".local" / "share" : BaseFolders::dataHome())
{
}

QString MailAttachmentsScanner::legacyOutlookLabel(S::Language language)
{
    return language == S::Language::English ? QStringLiteral("Outlook (legacy)") : QStringLiteral("Outlook (antiguo)");
}

std::vector<MailAttachmentsScanner::Source> MailAttachmentsScanner::sources() const
{
    using Layout = Source::Layout;
    const fs::path library = m_home / "Library";
    const fs::path flatpaks = m_home / ".var" / "app";
    const QString appleMail = QStringLiteral("Apple Mail");
    const QString mailspring = QStringLiteral("Mailspring");
    const QString geary = QStringLiteral("Geary");
    // Appended one by one: GCC 12 destroys the temporaries of a braced list
    // of these twice.
    std::vector<Source> list;
    const auto add = [&list](const QString& label, fs::path root, Layout layout = Layout::namedBelow,
                             std::string folderName = "Attachments") {
        Source source;
        source.label = label;
        source.root = std::move(root);
        source.layout = layout;
        source.folderName = std::move(folderName);
        list.push_back(std::move(source));
    };
    add(appleMail, library / "Mail");
    add(appleMail, library / "Containers" / "com.apple.mail" / "Data" / "Library" / "Mail Downloads",
        Layout::directChildren);
    add(QStringLiteral("Outlook"), library / "Group Containers" / "UBF8T346G9.Office" / "Outlook");
    add(legacyOutlookLabel(S::useEnglish() ? S::Language::English : S::Language::Spanish),
        m_home / "Documents" / "Microsoft User Data");
    // Mailspring keeps every attachment it opened under files/, in folders
    // named by the attachment's id.
    add(mailspring, m_configHome / "Mailspring" / "files", Layout::wholeRoot);
    add(mailspring, flatpaks / "com.getmailspring.Mailspring" / "config" / "Mailspring" / "files",
        Layout::wholeRoot);
    // Geary: <account>/attachments, one folder per account.
    add(geary, m_dataHome / "geary", Layout::namedBelow, "attachments");
    add(geary, flatpaks / "org.gnome.Geary" / "data" / "geary", Layout::namedBelow, "attachments");
    return list;
}

std::vector<CleanableItem> MailAttachmentsScanner::scan(const ProgressCallback& progress,
                                                        const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    QStringList labels; // in the order first used
    QHash<QString, std::vector<fs::path>> folders;
    std::set<std::string> seen; // standardized paths, across all sources

    for (const Source& source : sources()) {
        throwIfCancelled(isCancelled);
        if (!FileSystemUtils::exists(source.root))
            continue;
        // A refused root is recorded and its source skipped; any other
        // failure goes on and finds what it can.
        if (listDirectory(source.root, ListingOptions{true, false}).isRefused()) {
            denials.record(source.root);
            continue;
        }
        if (progress) {
            ScanProgress report;
            report.phase = S::scanMailAttachments(source.label);
            report.currentPath = pathToText(source.root);
            progress(report);
        }
        std::vector<fs::path> candidates;
        switch (source.layout) {
        case Source::Layout::namedBelow:
            candidates = attachmentDirs(source.root, source.folderName, denials, isCancelled);
            break;
        case Source::Layout::directChildren:
            candidates = FileSystemUtils::children(source.root, false, &denials);
            break;
        case Source::Layout::wholeRoot:
            // Only a real folder: a link standing for it is not followed.
            if (FileSystemUtils::isDirectory(source.root))
                candidates.push_back(source.root);
            break;
        }
        for (const fs::path& candidate : candidates) {
            if (!seen.insert(standardized(candidate).native()).second)
                continue;
            throwIfCancelled(isCancelled);
            if (FileSystemUtils::size(candidate, &denials, isCancelled) < 1)
                continue;
            if (!folders.contains(source.label))
                labels.push_back(source.label);
            folders[source.label].push_back(candidate);
        }
    }

    std::vector<CleanableItem> items;
    for (const QString& label : labels) {
        const std::vector<fs::path>& kept = folders.value(label);
        if (kept.empty())
            continue;
        // Measured again, uninterrupted and without recording refusals: the
        // total shown is what the folders hold now.
        qint64 total = 0;
        for (const fs::path& folder : kept)
            total += FileSystemUtils::size(folder);
        if (total <= 0)
            continue;
        items.emplace_back(QUuid::createUuid(), kept.front(), total, ScanCategory::mailAttachment, false,
                           S::detailAttachmentFolders(qint64(kept.size()), ByteFormatter::string(total)), label,
                           false, std::vector<fs::path>(kept.begin() + 1, kept.end()));
    }
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn

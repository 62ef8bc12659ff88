#pragma once
// The Mail attachments scanner: the folders in which Apple Mail and Outlook
// (its current data folder and a legacy one) keep local copies of
// attachments, and on Linux Mailspring ($XDG_CONFIG_HOME/Mailspring/files)
// and Geary ($XDG_DATA_HOME/geary/<account>/attachments), offered per mail
// program: one item per source label, its url
// the first folder kept and its related paths the others, so that cleaning
// it takes all of that program's attachment folders. Nothing is preselected.
//
// A search never follows a symbolic link and never enters a package, a
// hidden folder or an attachment folder once found. One progress report per
// source read. Blocking work for a worker thread; no state between scans.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynCore/Strings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravelyn {

class MailAttachmentsScanner final : public Scanner {
public:
    // An absent home means the user's home folder, with the desktop's
    // configuration and data folders as the environment names them; a given
    // home has them at home/.config and home/.local/share.
    explicit MailAttachmentsScanner(std::optional<std::filesystem::path> home = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::mailAttachments; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    const std::filesystem::path& home() const { return m_home; }

    // One place a mail program keeps attachments.
    struct Source {
        // Where in root the attachment folders are.
        enum class Layout {
            namedBelow,     // the folders named folderName (with case) below root
            directChildren, // every non-hidden child of root
            wholeRoot,      // root itself
        };
        QString label;
        std::filesystem::path root;
        Layout layout = Layout::namedBelow;
        std::string folderName = "Attachments";
    };
    // The sources, in the order they are read: the four macOS places under
    // home, then Mailspring's and Geary's, each in its own form and then in
    // its Flatpak form under ~/.var/app. The legacy Outlook label follows the
    // interface language.
    std::vector<Source> sources() const;

    // "Outlook (legacy)" in English, "Outlook (antiguo)" in Spanish.
    static QString legacyOutlookLabel(S::Language language);

private:
    std::filesystem::path m_home;
    std::filesystem::path m_configHome;
    std::filesystem::path m_dataHome;
};

} // namespace dravelyn

#pragma once
// The Mail attachments scanner: the folders in which Apple Mail and Outlook
// (its current data folder and a legacy one) keep local copies of
// attachments, offered per mail program: one item per source label, its url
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
#include <vector>

namespace dravelyn {

class MailAttachmentsScanner final : public Scanner {
public:
    // An absent home means the user's home folder.
    explicit MailAttachmentsScanner(std::optional<std::filesystem::path> home = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::mailAttachments; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    const std::filesystem::path& home() const { return m_home; }

    // One place a mail program keeps attachments.
    struct Source {
        QString label;
        std::filesystem::path root;
        // True: every non-hidden child of root is an attachment folder.
        // False: the folders named "Attachments" below root are.
        bool directChildren = false;
    };
    // The four sources under home, in the order they are read; the legacy
    // Outlook label follows the interface language.
    std::vector<Source> sources() const;

    // "Outlook (legacy)" in English, "Outlook (antiguo)" in Spanish.
    static QString legacyOutlookLabel(S::Language language);

private:
    std::filesystem::path m_home;
};

} // namespace dravelyn

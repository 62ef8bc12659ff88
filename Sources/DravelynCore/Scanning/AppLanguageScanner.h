#pragma once
// The app-languages scanner: one item per language folder ("*.lproj") in the
// Contents/Resources folder of every application directly in its search
// folders. Each item's group key is the language's name in the interface
// language, so the screen groups the items by language. Languages the user
// keeps, and every language of an App Store application, are listed but
// never preselected. Base.lproj is never listed.
//
// Language names come from ICU ("en" or "es" as the interface language
// says); the keep set, by default, from the user's preferred languages as
// language tags. Blocking work for a worker thread; the name tables are made
// once, safely from any thread; no other state.

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynCore/Strings.h"

#include <QSet>

#include <filesystem>
#include <optional>
#include <vector>

namespace dravelyn {

class AppLanguageScanner final : public Scanner {
public:
    // An absent searchDirectories means "/Applications" and the home
    // folder's "Applications", each only when it exists now. An absent
    // keepLanguages means defaultKeepLanguages(); a given set is used as it
    // is.
    explicit AppLanguageScanner(std::optional<std::vector<std::filesystem::path>> searchDirectories = std::nullopt,
                                std::optional<QSet<QString>> keepLanguages = std::nullopt);

    ModuleKind kind() const override { return ModuleKind::appLanguages; }
    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

    const std::vector<std::filesystem::path>& searchDirectories() const { return m_searchDirectories; }
    const QSet<QString>& keepLanguages() const { return m_keepLanguages; }

    // "Base" and "en", plus the first part (split at "-") of each preferred
    // language tag, as written: "es-ES" adds "es", "zh-Hans-CN" adds "zh".
    static QSet<QString> defaultKeepLanguages(const QStringList& preferredLanguageTags);

    // Whether a folder code is kept: as written, with "_" made "-", through
    // the table of old English folder names, or by its base language; every
    // comparison exact and case-sensitive.
    static bool isKept(const QString& code, const QSet<QString>& keepLanguages);

    // The name of a folder code's language in the interface language, or in
    // a given one; the code itself when no name is known. The first letter
    // is upper-cased.
    static QString languageName(const QString& code);
    static QString languageName(const QString& code, S::Language language);

private:
    std::vector<std::filesystem::path> m_searchDirectories;
    QSet<QString> m_keepLanguages;
};

} // namespace dravelyn

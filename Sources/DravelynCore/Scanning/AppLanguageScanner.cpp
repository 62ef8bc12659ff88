/*
 * Finds the .lproj localisation folders inside .app bundles and reports each one as an appLanguage
 * item. An item is preselected only when its language is not kept and its app has no App Store
 * receipt. The folder name is checked against the keep set in widening steps: as written, then
 * with underscores turned into hyphens, then with old English names mapped to codes, then by its
 * base code alone. Display names go through the same normalising before the LanguageNames lookup,
 * and fall back to the raw folder code. Access refusals from both listing and sizing are gathered
 * and handed to finishScan.
 */
#include "DravelynCore/Scanning/AppLanguageScanner.h"

#include "DravelynCore/Scanning/AppUninstaller.h"
#include "DravelynPlatform/LanguageNames.h"
#include "DravelynPlatform/PathText.h"

#include <QHash>

#include <algorithm>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Old English folder names, lower case, and the codes they stand for.
const QHash<QString, QString>& legacyNames()
{
    // The keys are lower case, and mappedCode lowers its input before the lookup, so "English" and
    // "ENGLISH" both become "en".
    static const QHash<QString, QString> table = {
        {QStringLiteral("english"), QStringLiteral("en")},
        {QStringLiteral("spanish"), QStringLiteral("es")},
        {QStringLiteral("french"), QStringLiteral("fr")},
        {QStringLiteral("german"), QStringLiteral("de")},
        {QStringLiteral("italian"), QStringLiteral("it")},
        {QStringLiteral("dutch"), QStringLiteral("nl")},
        {QStringLiteral("japanese"), QStringLiteral("ja")},
        {QStringLiteral("korean"), QStringLiteral("ko")},
        {QStringLiteral("chinese"), QStringLiteral("zh")},
        {QStringLiteral("portuguese"), QStringLiteral("pt")},
        {QStringLiteral("russian"), QStringLiteral("ru")},
        {QStringLiteral("swedish"), QStringLiteral("sv")},
        {QStringLiteral("danish"), QStringLiteral("da")},
        {QStringLiteral("norwegian"), QStringLiteral("nb")},
        {QStringLiteral("finnish"), QStringLiteral("fi")},
        {QStringLiteral("polish"), QStringLiteral("pl")},
        {QStringLiteral("turkish"), QStringLiteral("tr")},
        {QStringLiteral("traditionalchinese"), QStringLiteral("zh-Hant")},
        {QStringLiteral("arabic"), QStringLiteral("ar")},
        {QStringLiteral("hebrew"), QStringLiteral("he")},
        {QStringLiteral("greek"), QStringLiteral("el")},
        {QStringLiteral("czech"), QStringLiteral("cs")},
        {QStringLiteral("hungarian"), QStringLiteral("hu")},
        {QStringLiteral("thai"), QStringLiteral("th")},
        {QStringLiteral("ukrainian"), QStringLiteral("uk")},
        {QStringLiteral("catalan"), QStringLiteral("ca")},
        {QStringLiteral("simplifiedchinese"), QStringLiteral("zh-Hans")},
    };
    return table;
}

QString normalisedCode(const QString& code)
{
    QString normalised = code;
    normalised.replace(u'_', u'-');
    return normalised;
}

QString mappedCode(const QString& normalised)
{
    // When there is no key, the input comes back unchanged, in its original case: "fr-CA" is
    // looked up as "fr-ca", not found, and "fr-CA" is returned.
    return legacyNames().value(normalised.toLower(), normalised);
}

// The first non-empty part split at "-", or the whole text.
QString baseCode(const QString& code)
{
    // "zh-Hant-TW" gives "zh". The text "-" splits into nothing and comes back as "-".
    const QStringList parts = code.split(u'-', Qt::SkipEmptyParts);
    return parts.isEmpty() ? code : parts.first();
}

QString withCapital(const QString& name)
{
    if (name.isEmpty())
        return name;
    // When the first UTF-16 unit is a high surrogate, the pair is taken together, so a character
    // outside the BMP is uppercased whole rather than split.
    const qsizetype firstLength = name[0].isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(firstLength).toUpper() + name.mid(firstLength);
}

} // namespace

AppLanguageScanner::AppLanguageScanner(std::optional<std::vector<fs::path>> searchDirectories,
                                       std::optional<QSet<QString>> keepLanguages)
    : m_searchDirectories(searchDirectories ? std::move(*searchDirectories)
                                            : AppUninstaller::defaultSearchDirectories()),
      m_keepLanguages(keepLanguages ? std::move(*keepLanguages)
                                    : defaultKeepLanguages(LanguageNames::preferredLanguageTags()))
{
}

QSet<QString> AppLanguageScanner::defaultKeepLanguages(const QStringList& preferredLanguageTags)
{
    // Base and en are kept in every case. Only the first part of each tag is added: tags "es-MX"
    // and "zh-Hant" give {Base, en, es, zh}, and through baseCode, "zh" then keeps zh-Hans and
    // zh-Hant folders as well.
    QSet<QString> keep{QStringLiteral("Base"), QStringLiteral("en")};
    for (const QString& tag : preferredLanguageTags) {
        const QStringList parts = tag.split(u'-', Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            keep.insert(parts.first());
    }
    return keep;
}

// Trace with keep {pt}: "pt_BR" fails as written, fails as "pt-BR", mapping leaves it as "pt-BR",
// and its base "pt" matches, so it is kept. With keep {en}: "English" maps to "en" and is kept,
// while "Japanese" maps to "ja", whose base is also "ja", so it is not kept.
bool AppLanguageScanner::isKept(const QString& code, const QSet<QString>& keepLanguages)
{
    if (keepLanguages.contains(code))
        return true;
    const QString normalised = normalisedCode(code);
    if (keepLanguages.contains(normalised))
        return true;
    const QString mapped = mappedCode(normalised);
    if (keepLanguages.contains(mapped))
        return true;
    return keepLanguages.contains(baseCode(mapped));
}

QString AppLanguageScanner::languageName(const QString& code)
{
    // Every interface language other than English gets Spanish names.
    return languageName(code, S::useEnglish() ? S::Language::English : S::Language::Spanish);
}

QString AppLanguageScanner::languageName(const QString& code, S::Language language)
{
    const LanguageNames::DisplayLanguage display = language == S::Language::English
                                                       ? LanguageNames::DisplayLanguage::english
                                                       : LanguageNames::DisplayLanguage::spanish;
    const QString mapped = mappedCode(normalisedCode(code));
    // The full identifier is tried first, so "zh-Hant" can have its own name. Only when that fails
    // is the base code looked up.
    std::optional<QString> name = LanguageNames::nameOfIdentifier(mapped, display);
    if (!name)
        name = LanguageNames::nameOfLanguageCode(baseCode(mapped), display);
    // When no name is found, or the name is empty, the folder code is returned exactly as it was
    // passed in, underscores included.
    if (!name || name->isEmpty())
        return code;
    return withCapital(*name);
}

std::vector<CleanableItem> AppLanguageScanner::scan(const ProgressCallback& progress,
                                                    const CancellationQuery& isCancelled) const
{
    AccessDenials denials;
    std::vector<fs::path> apps;
    // All bundles are gathered before any work starts, so the progress fraction has a known total.
    for (const fs::path& folder : m_searchDirectories) {
        for (const fs::path& entry : FileSystemUtils::children(folder, false, &denials)) {
            if (entry.extension() == ".app")
                apps.push_back(entry);
        }
    }

    std::vector<CleanableItem> items;
    const std::size_t count = apps.size();
    for (std::size_t i = 0; i < count; ++i) {
        throwIfCancelled(isCancelled);
        const fs::path& app = apps[i];
        if (progress) {
            ScanProgress report;
            report.phase = S::scanCheckingLanguages();
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(app.filename());
            // Reported before app i is examined: with 4 apps, the fractions are 0, 0.25, 0.5 and
            // 0.75. The max only matters for a zero count, and then the loop does not run at all.
            report.fractionCompleted = double(i) / double(std::max<std::size_t>(count, 1));
            progress(report);
        }
        const fs::path resources = app / "Contents" / "Resources";
        if (!FileSystemUtils::exists(resources))
            continue;
        // App Store apps are still listed, but never preselected, and their detail line carries
        // the protection note.
        const bool fromAppStore = FileSystemUtils::exists(app / "Contents" / "_MASReceipt");
        const QString appName = pathToText(app.stem());
        const QString detail = fromAppStore ? appName + QStringLiteral(" · ") + S::moduleMASProtected() : appName;

        for (const fs::path& entry : FileSystemUtils::children(resources, false, &denials)) {
            if (entry.extension() != ".lproj")
                continue;
            const QString code = pathToText(entry.stem());
            // Base is skipped before it is measured, so it never appears as an item.
            if (code == QLatin1String("Base"))
                continue;
            const bool selected = !isKept(code, m_keepLanguages) && !fromAppStore;
            const qint64 bytes = FileSystemUtils::size(entry, &denials, isCancelled);
            // A folder measuring zero bytes, or giving any non-positive result, is left out.
            if (bytes <= 0)
                continue;
            // detail holds the app's name and groupID holds the language's display name, so the
            // same language found in different apps shares one groupID value.
            items.emplace_back(QUuid::createUuid(), entry, bytes, ScanCategory::appLanguage, selected, detail,
                               languageName(code), false, std::vector<fs::path>{});
        }
    }
    return finishScan(std::move(items), denials, progress, isCancelled);
}

} // namespace dravelyn

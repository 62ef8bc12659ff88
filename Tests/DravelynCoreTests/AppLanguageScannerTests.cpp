// The app-languages scanner: the keep test, the language names in both
// interface languages, and a scan over application bundles.

#include "DravelynCore/Scanning/AppLanguageScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/LanguageNames.h"

#include "AppScannerFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {
// Base plus English and Spanish, used by the table and the scan test.
const QSet<QString> kEnglishSpanish{"Base", "en", "es"};
} // namespace

TEST(AppLanguageScanner, KeepTable)
{
    const struct {
        const char* code;
        QSet<QString> keep;
        bool kept;
    } cases[] = {
        {"en", kEnglishSpanish, true},
        {"English", kEnglishSpanish, true}, // the old folder name table
        {"english", kEnglishSpanish, true},
        {"Spanish", kEnglishSpanish, true},
        {"en_GB", kEnglishSpanish, true}, // by its base language
        {"en-GB", kEnglishSpanish, true},
        {"es-419", kEnglishSpanish, true},
        {"es_MX", kEnglishSpanish, true},
        {"fr", kEnglishSpanish, false},
        {"pt_BR", kEnglishSpanish, false},
        {"French", kEnglishSpanish, false},
        {"EN", kEnglishSpanish, false}, // comparisons keep letter case
        {"zh_Hans", {"zh"}, true},
        {"zh-Hant-TW", {"zh-Hant"}, false},
        {"zh_Hant", {"zh-Hant"}, true},
        {"TraditionalChinese", {"zh-Hant"}, true},
        {"TraditionalChinese", {"zh"}, true},
        {"pt_BR", {"pt-BR"}, true},
        {"en", {"es"}, false}, // a given set is used as it is
        {"Base", {}, false},
    };
    // Each case is checked on its own, with the code in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(AppLanguageScanner::isKept(c.code, c.keep), c.kept) << c.code;
}

TEST(AppLanguageScanner, DefaultKeepSetFromPreferredLanguages)
{
    // Even an empty preferred list yields Base and en; region and script subtags reduce to the
    // base language, so "es-ES" and "es-Latn-ES" give es and "zh-Hans-CN" gives zh.
    EXPECT_EQ(AppLanguageScanner::defaultKeepLanguages({}), (QSet<QString>{"Base", "en"}));
    EXPECT_EQ(AppLanguageScanner::defaultKeepLanguages({"es-ES", "es-Latn-ES", "es"}),
              (QSet<QString>{"Base", "en", "es"}));
    EXPECT_EQ(AppLanguageScanner::defaultKeepLanguages({"zh-Hans-CN", "fr"}),
              (QSet<QString>{"Base", "en", "zh", "fr"}));
    // The user's own language, as the environment writes it, is kept once it
    // is a language tag.
    const QSet<QString> keep = AppLanguageScanner::defaultKeepLanguages(LanguageNames::languageTags({"es_ES.UTF-8"}));
    // The locale string "es_ES.UTF-8" is first turned into tags by languageTags; es is then kept,
    // and so is the legacy folder name "Spanish".
    EXPECT_TRUE(keep.contains("es"));
    EXPECT_TRUE(AppLanguageScanner::isKept("es", keep));
    EXPECT_TRUE(AppLanguageScanner::isKept("Spanish", keep));
}

TEST(AppLanguageScanner, NameTablesInBothInterfaceLanguages)
{
    const struct {
        const char* code;
        const char* english;
        const char* spanish;
    } cases[] = {
        {"fr", "French", "Francés"},
        {"en", "English", "Inglés"},
        {"English", "English", "Inglés"},
        {"en_GB", "English (United Kingdom)", "Inglés (Reino Unido)"},
        {"pt_BR", "Portuguese (Brazil)", "Portugués (Brasil)"},
        {"TraditionalChinese", "Chinese (Traditional)", "Chino (tradicional)"},
        {"zh_Hans", "Chinese (Simplified)", "Chino (simplificado)"},
        {"es-419", "Spanish (Latin America)", "Español (Latinoamérica)"},
        {"norwegian", "Norwegian Bokmål", "Noruego bokmal"},
        // No name known: the code as read from the folder.
        {"xx", "xx", "xx"},
        {"xx_YY", "xx_YY", "xx_YY"},
        {"Klingonese", "Klingonese", "Klingonese"},
    };
    // Every code is named in both interface languages, and an unknown code comes back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(AppLanguageScanner::languageName(c.code, S::Language::English), QString::fromUtf8(c.english))
            << c.code;
        EXPECT_EQ(AppLanguageScanner::languageName(c.code, S::Language::Spanish), QString::fromUtf8(c.spanish))
            << c.code;
    }
    // Folders naming the same language share one group.
    EXPECT_EQ(AppLanguageScanner::languageName("English"), AppLanguageScanner::languageName("en"));
}

TEST(AppLanguageScanner, ScanListsLanguageFoldersOfTopLevelApplications)
{
    test::FixtureDir dir;
    const fs::path apps = dir / "Applications";
    // Editor.app has a bundle identifier; its Resources folder holds every case below.
    const fs::path editor = test::makeApp(apps, "Editor.app", "com.maker.editor");
    const fs::path resources = editor / "Contents" / "Resources";
    // Sizes whole blocks apart, so that largest first is a single order.
    test::writeFile(resources / "en.lproj" / "Localizable.strings", 12000);
    test::writeFile(resources / "English.lproj" / "Localizable.strings", 8000);
    test::writeFile(resources / "fr.lproj" / "Localizable.strings", 40000);
    test::writeFile(resources / "pt_BR.lproj" / "Localizable.strings", 30000);
    // EN differs from en only by letter case, so it is not kept and comes out selected.
    test::writeFile(resources / "EN.lproj" / "Localizable.strings", 1000);
    // Base is in the keep set and absent from the expected list despite being the largest;
    // .hidden.lproj, Icons.LPROJ and icon.icns are not listed either.
    test::writeFile(resources / "Base.lproj" / "Main.nib", 50000);
    test::writeFile(resources / ".hidden.lproj" / "x", 1000);
    test::writeFile(resources / "Icons.LPROJ" / "x", 1000);
    test::writeFile(resources / "icon.icns", 1000);
    fs::create_directories(resources / "es.lproj"); // empty: not listed

    const fs::path store = test::makeApp(apps, "Pages.app", "com.maker.pages");
    // The _MASReceipt receipt makes Pages's de folder unselected, with the protected note added to
    // its detail.
    test::writeFile(store / "Contents" / "_MASReceipt" / "receipt", 10);
    test::writeFile(store / "Contents" / "Resources" / "de.lproj" / "x", 20000);
    // Bare.app has no Resources and adds no items, but it is still one of the three applications
    // reported on.
    test::makeApp(apps, "Bare.app", std::nullopt); // no Resources
    // Nested.app sits in a subfolder, so its fr folder is not listed; only top-level applications
    // are scanned.
    const fs::path nested = test::makeApp(apps / "Utilities", "Nested.app", std::nullopt);
    test::writeFile(nested / "Contents" / "Resources" / "fr.lproj" / "x", 4000);

    std::vector<ScanProgress> reports;
    // The missing second search folder is skipped without an error.
    const std::vector<CleanableItem> items = AppLanguageScanner({{apps, dir / "Missing"}}, kEnglishSpanish)
                                                 .scan([&](const ScanProgress& report) { reports.push_back(report); });

    // Ordered by size: fr 40000, pt_BR 30000, de 20000, en 12000, English 8000, EN 1000. An item
    // is selected only when its language is not kept and its app is not protected.
    const struct {
        fs::path url;
        bool selected;
        QString detail;
        QString group;
    } expected[] = {
        {resources / "fr.lproj", true, "Editor", AppLanguageScanner::languageName("fr")},
        {resources / "pt_BR.lproj", true, "Editor", AppLanguageScanner::languageName("pt_BR")},
        {store / "Contents" / "Resources" / "de.lproj", false, "Pages · " + S::moduleMASProtected(),
         AppLanguageScanner::languageName("de")},
        {resources / "en.lproj", false, "Editor", AppLanguageScanner::languageName("en")},
        {resources / "English.lproj", false, "Editor", AppLanguageScanner::languageName("en")},
        {resources / "EN.lproj", true, "Editor", AppLanguageScanner::languageName("EN")},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    qint64 total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].url.string());
        EXPECT_EQ(items[i].url, expected[i].url); // largest first
        EXPECT_EQ(items[i].isSelected, expected[i].selected);
        EXPECT_EQ(items[i].detail, expected[i].detail);
        EXPECT_EQ(items[i].groupID, expected[i].group);
        EXPECT_EQ(items[i].category, ScanCategory::appLanguage);
        // Item sizes are the allocated size of the whole folder tree.
        EXPECT_EQ(items[i].size, test::treeAllocated(expected[i].url));
        EXPECT_FALSE(items[i].isGroupKeeper);
        total += items[i].size;
    }

    // One report per application, then the final one with the total.
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].phase, S::scanCheckingLanguages());
        EXPECT_EQ(reports[i].bytesFound, 0);
        // fractionCompleted is optional and is dereferenced here, so each of these reports must
        // carry it.
        EXPECT_LT(*reports[i].fractionCompleted, 1.0);
    }
    EXPECT_EQ(reports.back().bytesFound, total);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
}

TEST(AppLanguageScanner, NoSearchFolderGivesAnEmptyList)
{
    test::FixtureDir dir;
    std::vector<ScanProgress> reports;
    // With only a missing folder, the scan returns no items and sends one report, the done phase
    // with zero items.
    EXPECT_TRUE(AppLanguageScanner({{dir / "Missing"}}, std::nullopt)
                    .scan([&](const ScanProgress& report) { reports.push_back(report); })
                    .empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phase, S::scanDone());
    EXPECT_EQ(reports[0].itemsFound, 0);
    // The default keep set always holds Base and en.
    const AppLanguageScanner defaults(std::vector<fs::path>{});
    EXPECT_TRUE(defaults.keepLanguages().contains("Base"));
    EXPECT_TRUE(defaults.keepLanguages().contains("en"));
}

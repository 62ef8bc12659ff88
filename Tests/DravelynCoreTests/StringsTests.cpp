#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QtConcurrent>

#include <algorithm>
#include <set>
#include <span>
#include <string>

using namespace dravelyn;
using S::Language;

namespace {
const QString kEllipsis = QString(QChar(0x2026));
const QString kWarning = QString(QChar(0x26A0)) + QChar(0xFE0E);

const S::Row* rowOf(std::span<const S::Row> table, std::string_view member)
{
    for (const S::Row& row : table)
        if (member == row.member)
            return &row;
    return nullptr;
}

// A row's own words, in a language.
QString tableForm(std::string_view member, Language lang)
{
    const S::Row* row = rowOf(S::rows(), member);
    return row ? QString::fromUtf16(lang == Language::English ? row->english : row->spanish) : QString();
}

// The names inside braces of a form, in order ({count}, {file/files}…).
QStringList placeholders(const QString& form)
{
    QStringList names;
    for (qsizetype open = form.indexOf('{'); open >= 0; open = form.indexOf('{', open + 1)) {
        const qsizetype close = form.indexOf('}', open);
        if (close > open)
            names << form.mid(open + 1, close - open - 1);
    }
    return names;
}
} // namespace

TEST(StringsLanguage, FirstPreferredLanguageDecides)
{
    struct Case {
        QStringList preferred;
        Language expected;
    };
    const Case cases[] = {
        {{"es-MX"}, Language::Spanish},
        {{"es"}, Language::Spanish},
        {{"ES"}, Language::Spanish},
        {{"es-ES", "en-US"}, Language::Spanish},
        {{"en-ES"}, Language::English},
        {{"pt-BR"}, Language::English},
        {{"ca-ES"}, Language::English},
        {{"ca-ES", "es-ES"}, Language::English},
        {{}, Language::English},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::languageFor(c.preferred), c.expected) << c.preferred.join(",").toStdString();
}

TEST(StringsLanguage, ProcessTextsFollowTheOneChoice)
{
    const Language lang = S::useEnglish() ? Language::English : Language::Spanish;
    EXPECT_EQ(S::navSmartScan(), S::text(lang, "navSmartScan"));
    EXPECT_EQ(S::countItems(2), S::countItems(lang, 2));
    // A second read is the very same stored text.
    EXPECT_EQ(&S::scanDone(), &S::scanDone());
}

TEST(StringsLanguage, ConcurrentFirstReadsAgreeOnOneLanguage)
{
    // Texts read for the first time on many threads at once.
    using Getter = const QString& (*)();
    const Getter getters[] = {S::scanRemoving, S::scanIndexingFiles, S::categoryLogs, S::detailInTheTrash,
                              S::fdaTitle,     S::trashHistoryLabel, S::memoryNoData, S::perfDNSTitle};
    const Language lang = S::useEnglish() ? Language::English : Language::Spanish;
    const char* names[] = {"scanRemoving", "scanIndexingFiles", "categoryLogs", "detailInTheTrash",
                           "fdaTitle",     "trashHistoryLabel", "memoryNoData", "perfDNSTitle"};
    QList<QFuture<QString>> futures;
    for (int round = 0; round < 4; ++round)
        for (Getter g : getters)
            futures.append(QtConcurrent::run([g] { return g(); }));
    for (qsizetype i = 0; i < futures.size(); ++i)
        EXPECT_EQ(futures[i].result(), S::text(lang, names[i % std::size(names)]));
}

TEST(StringsTable, EveryEntryHasBothLanguagesAndAliasesEqualTheirSource)
{
    int plain = 0, builders = 0;
    std::set<std::string> members;
    for (const S::Row& row : S::rows()) {
        EXPECT_TRUE(members.insert(row.member).second) << "twice: " << row.member;
        switch (row.kind) {
        case S::Row::Kind::Text:
        case S::Row::Kind::Builder:
            EXPECT_FALSE(QString::fromUtf16(row.english).isEmpty()) << row.member;
            EXPECT_FALSE(QString::fromUtf16(row.spanish).isEmpty()) << row.member;
            // No ASCII stand-in for the ellipsis.
            EXPECT_FALSE(QString::fromUtf16(row.english).contains("...")) << row.member;
            EXPECT_FALSE(QString::fromUtf16(row.spanish).contains("...")) << row.member;
            (row.kind == S::Row::Kind::Text ? plain : builders)++;
            break;
        case S::Row::Kind::Alias:
            ++plain;
            for (Language lang : {Language::English, Language::Spanish}) {
                EXPECT_EQ(S::text(lang, row.member), S::text(lang, row.aliasOf)) << row.member;
                EXPECT_FALSE(S::text(lang, row.member).isEmpty()) << row.member;
            }
            break;
        }
    }
    // With the four reasons the cleaning engine gives when it refuses a path
    // that changed, a mount point, a volume inside, or no Trash entry; the
    // maintenance card's missing program; a duplicate whose keeper went; the
    // confirmation's Trash entries deleted for good; the mark of a startup
    // entry that is switched off; the eight reasons for a failed step the
    // system gives; the confirmation and outcome of deleting Trash entries
    // for good; the maintenance card's failure with output and failed
    // start; what the snapshots and permissions tasks did; the names of the
    // Trash's and the failures' lists for screen readers; the optimizations
    // Smart Scan ran; the count of the items a search leaves, in the region's
    // digits; the history being read; the sidebar's name for screen readers;
    // the volumes whose Trash did not answer; a put-back whose volume does
    // not answer; the folders a scan or the disk map left out because they
    // lie on a network share; the history's folder that does not answer, a
    // Put Back and a clean that could not be recorded first, and a clean that
    // stopped unexpectedly; and what a duplicate's row says when its original
    // is ticked, with the confirmation's warning of it.
    EXPECT_EQ(plain, 288);
    EXPECT_EQ(builders, 66);
    EXPECT_EQ(S::smartTitle(), S::navSmartScan());
    EXPECT_EQ(S::perfTitle(), S::navPerformance());
    EXPECT_EQ(S::appName(), "Dravelyn Clean");
}

TEST(StringsTable, DesktopTextsHaveBothLanguagesAndNoClashWithTheTable)
{
    std::set<std::string> members;
    for (const S::Row& row : S::rows())
        members.insert(row.member);
    int count = 0;
    for (const S::Row& row : S::desktopRows()) {
        EXPECT_TRUE(members.insert(row.member).second) << "twice: " << row.member;
        ASSERT_NE(row.kind, S::Row::Kind::Alias) << row.member;
        const QString english = QString::fromUtf16(row.english), spanish = QString::fromUtf16(row.spanish);
        EXPECT_FALSE(english.isEmpty()) << row.member;
        EXPECT_FALSE(spanish.isEmpty()) << row.member;
        EXPECT_NE(english, spanish) << row.member;
        EXPECT_FALSE(english.contains("...") || spanish.contains("...")) << row.member;
        ++count;
    }
    EXPECT_EQ(count, 8);
    // Read by name like any text of S.
    EXPECT_EQ(S::text(Language::Spanish, "appMenuCloseWindow"), QStringLiteral("Cerrar ventana"));
}

TEST(StringsTable, ExactCharacters)
{
    struct Case {
        const char* member;
        Language lang;
        QString expected;
    };
    const Case cases[] = {
        {"scanRemoving", Language::English, "Removing" + kEllipsis},
        {"fdaShowFolder", Language::English, "Show the refused folder"},
        {"detailBrokenStartupItem", Language::English,
         kWarning + QString::fromUtf8(" Broken \u00B7 points to a file that no longer exists")},
        {"smartNothingToClean", Language::English, QString::fromUtf8("No caches to clean up. \u2728")},
        {"smartSubtitle", Language::English, QString::fromUtf8("Finds and safely removes what you don't need \u2014\nno decisions required.")},
        {"smartSubtitle", Language::Spanish, QString::fromUtf8("Encuentra y elimina lo que sobra de forma segura,\nsin que tengas que decidir nada.")},
        {"fdaSteps", Language::English,
         QString::fromUtf8("System Settings \u2192 Privacy & Security \u2192 Full Disk Access \u2192 turn on Dravelyn Clean")},
        {"perfSnapshotsSubtitle", Language::Spanish,
         QString::fromUtf8("Libera el espacio 'purgable' de las copias LOCALES. Tu backup en disco externo no se toca.")},
        {"perfCancelled", Language::English, "Canceled"},
        {"menuBarQuit", Language::Spanish, "Salir"},
        {"memoryQuitApp", Language::Spanish, "Salir"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::text(c.lang, c.member), c.expected) << c.member;
    // The table keeps the macOS words of a row that this build shows in its
    // Linux form.
    EXPECT_EQ(tableForm("fdaTitle", Language::English),
              QString::fromUtf8("Dravelyn Clean needs \u201CFull Disk Access\u201D"));

    for (Language lang : {Language::English, Language::Spanish}) {
        EXPECT_TRUE(S::text(lang, "moduleSortName").contains(QChar(0x2013)));
        EXPECT_TRUE(S::text(lang, "moduleConfirmMailWarning").startsWith("\n\n" + kWarning));
        const QString terms = S::text(lang, "consentTermsBody");
        EXPECT_EQ(terms.count('\n'), 4);
        EXPECT_EQ(terms.count("\n\n"), 2);
        EXPECT_FALSE(terms.startsWith('\n'));
        EXPECT_FALSE(terms.endsWith('\n'));
        EXPECT_TRUE(terms.startsWith("Dravelyn Clean "));
    }
    EXPECT_TRUE(S::text(Language::English, "consentTermsBody").contains("\"AS IS\""));
    EXPECT_TRUE(S::text(Language::Spanish, "consentTermsBody").contains("\"TAL CUAL\" (\"as is\")"));
}

TEST(StringsBuilders, FormsInBothLanguages)
{
    struct Case {
        QString actual;
        QString expected;
    };
    const Language en = Language::English, es = Language::Spanish;
    const Case cases[] = {
        {S::countItems(en, 1), "1 item"},
        {S::countItems(en, 0), "0 items"},
        {S::countItems(en, 2), "2 items"},
        {S::countItems(en, -1), "-1 items"},
        {S::countItems(en, 1234567), "1234567 items"},
        {S::countItems(es, 1), "1 elemento(s)"},
        {S::countItems(es, 2), "2 elemento(s)"},
        {S::detailIncludesRelated(en, 1, "1.2 MB"), QString::fromUtf8("Includes 1 related file \u00B7 1.2 MB")},
        {S::detailIncludesRelated(en, 3, "1.2 MB"), QString::fromUtf8("Includes 3 related files \u00B7 1.2 MB")},
        {S::detailIncludesRelated(es, 1, "1.2 MB"), QString::fromUtf8("Incluye 1 archivo(s) asociado(s) \u00B7 1.2 MB")},
        {S::detailStaleYears(en, 1), QString::fromUtf8(" \u00B7 not opened in ~1 year")},
        {S::detailStaleYears(en, 2), QString::fromUtf8(" \u00B7 not opened in ~2 years")},
        {S::detailAttachmentFolders(en, 0, "5 KB"), QString::fromUtf8("0 attachment folders \u00B7 5 KB")},
        {S::moduleConfirmRunningApps(en, 1),
         "\n\n" + kWarning + " 1 of the selected apps is running. Quit it before continuing."},
        {S::moduleConfirmRunningApps(en, 3),
         "\n\n" + kWarning + " 3 of the selected apps are running. Quit them before continuing."},
        {S::moduleConfirmRunningApps(es, 1), "\n\n" + kWarning + QString::fromUtf8(" 1 de las apps seleccionadas está abierta. Ciérrala antes de continuar.")},
        {S::moduleConfirmRunningApps(es, 3), "\n\n" + kWarning + QString::fromUtf8(" 3 de las apps seleccionadas están abiertas. Ciérralas antes de continuar.")},
        {S::moduleConfirmRunningApps(es, 2), "\n\n" + kWarning + QString::fromUtf8(" 2 de las apps seleccionadas están abiertas. Ciérralas antes de continuar.")},
        {S::moduleConfirmOriginalsTicked(en, 1),
         "\n\n" + kWarning
             + " 1 original file is ticked along with its copies: the original goes to the Trash and the copies stay "
               "where they are, so that one copy of each file is always kept."},
        {S::moduleConfirmOriginalsTicked(en, 2),
         "\n\n" + kWarning
             + " 2 original files are ticked along with their copies: the original goes to the Trash and the copies "
               "stay where they are, so that one copy of each file is always kept."},
        // A move confirmation speaks of the one item it moves as one.
        {S::moduleConfirmMove(en, 1, "123 KB"),
         QString::fromUtf8("1 item \u00B7 123 KB will be moved to the Trash. You can put it back from History.")},
        {S::moduleConfirmMove(en, 2, "123 KB"),
         QString::fromUtf8("2 items \u00B7 123 KB will be moved to the Trash. You can put them back from History.")},
        {S::smartConfirmMove(en, 1, "123 KB"),
         QString::fromUtf8("1 item \u00B7 123 KB will be moved to the Trash (you can put it back from History).")},
        {S::smartConfirmMove(en, 3, "123 KB"),
         QString::fromUtf8("3 items \u00B7 123 KB will be moved to the Trash (you can put them back from History).")},
        {S::smartOptimizationsRan(en, "Free up RAM, Flush the DNS cache"), "These ran: Free up RAM, Flush the DNS cache."},
        {S::smartOptimizationsRan(es, "Liberar RAM"), "Se ejecutaron: Liberar RAM."},
        {S::moduleGroupSimilar(es, 1), QString::fromUtf8("1 imágenes parecidas")},
        {S::moduleGroupSimilar(en, 1), "1 similar image"},
        {S::reminderLastDaysAgo(es, 1), QString::fromUtf8("Última limpieza: hace 1 días.")},
        {S::reminderLastDaysAgo(en, 1), "Last cleanup: 1 day ago."},
        {S::reminderLastDaysAgo(en, -1), "Last cleanup: -1 days ago."},
        {S::moduleSelectedCount(en, 1), "1 selected"},
        {S::historyPutBackPartial(en, 1, 1), QString::fromUtf8("Put back 1 \u00B7 1 couldn't be put back.")},
        {S::notifyCleanedBody(en, "3 MB", 1), QString::fromUtf8("1 item \u00B7 3 MB moved to the Trash. Freed when you empty it.")},
        {S::metricTotal(es, "5 GB"), "5 GB total"},
        {S::diskMapMeasuring(en, "Music"), "Measuring Music" + kEllipsis},
        // Arguments go in as they are, braces included, and empty ones too.
        {S::detailDuplicateOf(en, "{name} {file/files}.txt"), "Duplicate of {name} {file/files}.txt"},
        {S::moduleError(es, ""), "Error: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(StringsPrivacy, AddressPerLanguage)
{
    const QUrl en = S::privacyPolicyURL(Language::English);
    const QUrl es = S::privacyPolicyURL(Language::Spanish);
    EXPECT_TRUE(en.isValid());
    EXPECT_EQ(en.scheme(), "https");
    EXPECT_FALSE(en.host().isEmpty());
    EXPECT_TRUE(en.toString().endsWith("/en/clean-privacy"));
    EXPECT_TRUE(es.toString().endsWith("/clean-privacidad"));
}

// Words that name a macOS thing this program does not have on Linux.
bool namesAMacThing(const QString& text)
{
    static const QStringList words = {"your Mac", "this Mac", "my Mac", "el Mac", "tu Mac", "mi Mac", "macOS",
                                      "Finder", "Time Machine", "osascript", "Spotlight", "Full Disk Access",
                                      "Acceso total al disco"};
    for (const QString& word : words)
        if (text.contains(word))
            return true;
    return false;
}

TEST(StringsTable, LinuxFormsStandBesideTheRowsThatNameMacThings)
{
    // Rows that keep their words on Linux: the macOS service itself is meant
    // (an application of the Mac App Store, the steps through the settings
    // of a Mac, which this build never shows), or the text tells a Linux
    // user that Linux has no such thing.
    const std::set<std::string> macServiceMeant = {"moduleMASProtected", "fdaOpenSettings", "fdaSteps",
                                                   "fdaRefusedFolder"};
    std::set<std::string> withLinuxForm;
    for (const S::Row& linux : S::linuxRows()) {
        SCOPED_TRACE(linux.member);
        EXPECT_TRUE(withLinuxForm.insert(linux.member).second) << "twice";
        const S::Row* row = rowOf(S::rows(), linux.member);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, linux.kind);
        for (Language lang : {Language::English, Language::Spanish}) {
            const QString shown = QString::fromUtf16(lang == Language::English ? linux.english : linux.spanish);
            const QString table = QString::fromUtf16(lang == Language::English ? row->english : row->spanish);
            EXPECT_FALSE(shown.isEmpty());
            EXPECT_NE(shown, table);
            EXPECT_FALSE(namesAMacThing(shown)) << shown.toStdString();
            EXPECT_FALSE(shown.contains("...")) << shown.toStdString();
            // Appended texts keep their opening breaks, warnings their mark.
            EXPECT_EQ(shown.startsWith("\n\n"), table.startsWith("\n\n"));
            EXPECT_EQ(shown.contains(kWarning), table.contains(kWarning));
            // The same values go in, in both languages' forms.
            QStringList shownNames = placeholders(shown), tableNames = placeholders(table);
            std::sort(shownNames.begin(), shownNames.end());
            std::sort(tableNames.begin(), tableNames.end());
            const auto values = [](const QStringList& names) {
                QStringList kept;
                for (const QString& name : names)
                    if (!name.contains('/'))
                        kept << name;
                return kept;
            };
            EXPECT_EQ(values(shownNames), values(tableNames));
            if (row->kind == S::Row::Kind::Text)
                EXPECT_EQ(S::text(lang, linux.member), shown);
        }
    }
    // Every row the program shows with macOS words has its Linux form.
    for (const S::Row& row : S::rows()) {
        if (row.kind == S::Row::Kind::Alias || macServiceMeant.count(row.member))
            continue;
        const bool mac = namesAMacThing(QString::fromUtf16(row.english)) || namesAMacThing(QString::fromUtf16(row.spanish));
        EXPECT_EQ(mac, withLinuxForm.count(row.member) == 1) << row.member;
    }
    // The members read their Linux forms, plain texts and builders alike.
    EXPECT_EQ(S::smartScanButton(), S::text(S::useEnglish() ? Language::English : Language::Spanish, "smartScanButton"));
    EXPECT_EQ(S::moduleScanPartial(Language::English, 1),
              "Incomplete results: your user may not read 1 folder. Ask for read access and scan again.");
    EXPECT_EQ(S::moduleScanPartial(Language::Spanish, 3),
              QString::fromUtf8("Resultados incompletos: tu usuario no puede leer 3 carpeta(s). Pide acceso de lectura y "
                                "vuelve a escanear."));
    EXPECT_EQ(S::text(Language::Spanish, "actionShowInFinder"), QString::fromUtf8("Mostrar en el gestor de archivos"));
    EXPECT_TRUE(tableForm("smartAdminPromptNote", Language::English).contains(QString::fromUtf8("\u201Cosascript\u201D")));
    EXPECT_TRUE(S::text(Language::English, "smartAdminPromptNote").contains(QString::fromUtf8("\u201Cpkexec\u201D")));
    EXPECT_TRUE(S::text(Language::Spanish, "smartAdminPromptNote").contains(QString::fromUtf8("\u00ABpkexec\u00BB")));
}

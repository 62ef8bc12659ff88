// What the results list's rows say: a group title that fits is never cut,
// one that does not is cut in its middle with the whole title as its
// tooltip; the rows of a duplicate group whose files share a name show the
// folder each lies in; what a reader hears of a row's detail leaves out what
// the row already said.

#include "ModuleScreenTestSupport.h"

#include "ItemRow.h"
#include "ResultsList.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;

ResultGroup groupTitled(const QString& title, int count = 3, qint64 bytes = 1'234'567)
{
    ResultGroup group;
    group.id = QStringLiteral("g");
    group.title = title;
    for (int i = 0; i < count; ++i)
        group.positions.push_back(i);
    group.totalBytes = bytes;
    return group;
}

// Titles the user met cut with room to spare ("Lar…ile", "Brows…cache",
// "Archi…rande"), at the row widths of the smallest and the default window.
TEST(GroupHeaderTitle, AFittingTitleIsWholeAndFollowedByItsCount)
{
    const QStringList titles = {
        QStringLiteral("Large File"),
        QStringLiteral("Old File"),
        QStringLiteral("Browser cache"),
        QStringLiteral("Duplicate: Band - Song.mp3"),
        QStringLiteral("Archivo grande"),
        QStringLiteral("Caché del navegador"),
        QStringLiteral("Duplicado: quarterly-report.pdf"),
    };
    for (const int width : {640, 800}) {
        for (const QString& title : titles) {
            SCOPED_TRACE(title.toStdString() + " at " + std::to_string(width));
            const ResultGroup group = groupTitled(title);
            const auto parts = ResultsDelegate::headerLayout(QRect(0, 0, width, 34), group);
            EXPECT_EQ(ResultsDelegate::headerTitleText(parts, group), title);
            // The title may take the row's whole free width; the count comes
            // right after the text, never over it, and never over the size.
            EXPECT_EQ(parts.title.left(), parts.checkbox.right() + 1 + 10);
            EXPECT_EQ(parts.title.right() + 1 + 10 + parts.count.width() + 10, parts.size.left());
            const qreal text = QFontMetricsF(ResultsDelegate::headerTitleFont()).horizontalAdvance(title);
            EXPECT_GE(parts.count.left(), parts.title.left() + text + 10);
            EXPECT_LE(parts.count.left(), parts.title.left() + text + 11);
            EXPECT_LE(parts.count.right(), parts.size.left());
        }
    }
}

TEST(GroupHeaderTitle, ATitleTooLongForTheRowIsCutInItsMiddle)
{
    const QString title = QStringLiteral("Duplicate: ") + QString(200, QLatin1Char('x')) + QStringLiteral(".mp3");
    const ResultGroup group = groupTitled(title);
    const auto parts = ResultsDelegate::headerLayout(QRect(0, 0, 640, 34), group);
    const QString shown = ResultsDelegate::headerTitleText(parts, group);
    EXPECT_NE(shown, title);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Duplicate: ")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".mp3")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(ResultsDelegate::headerTitleFont()).horizontalAdvance(shown), parts.title.width());
    // The count follows at the end of the room, and the size keeps its place.
    EXPECT_EQ(parts.count.left(), parts.title.right() + 1 + 10);
    EXPECT_EQ(parts.count.right() + 1 + 10, parts.size.left());
}

TEST(ItemRowFolder, HomeRelativeWhereTheFileLiesBelowTheHome)
{
    struct Case {
        const char* url;
        const char* home;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/ann/Documents/report.pdf", "/home/ann", "~/Documents"},
        {"/home/ann/Documents/2024/Q3/report.pdf", "/home/ann/", "~/Documents/2024/Q3"},
        {"/home/ann/report.pdf", "/home/ann", "~"},
        // A sibling whose name begins like the home is not below it.
        {"/home/anne/report.pdf", "/home/ann", "/home/anne"},
        {"/srv/share/report.pdf", "/home/ann", "/srv/share"},
        {"/home/ann/./a/../b/report.pdf", "/home/ann", "~/b"},
        // A home at the root names folders as they are.
        {"/data/report.pdf", "/", "/data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ItemRow::folderText(c.url, c.home), QString::fromUtf8(c.shown));
    }
}

TEST(ItemRowFolder, OnlyDuplicateGroupsWithASharedNameShowFolders)
{
    const fs::path home = textToPath(QDir::homePath());
    struct Case {
        const char* name;
        ModuleKind kind;
        std::vector<std::pair<fs::path, QString>> files; // url, group
        std::vector<bool> showsFolders;                   // per group, in list order
    };
    const QString a = QStringLiteral("hash-a");
    const QString b = QStringLiteral("hash-b");
    const std::vector<Case> cases = {
        {"same name in two folders",
         ModuleKind::duplicates,
         {{home / "Documents" / "quarterly-report.pdf", a}, {home / "Downloads" / "quarterly-report.pdf", a}},
         {true}},
        {"different names",
         ModuleKind::duplicates,
         {{home / "Documents" / "report.pdf", a}, {home / "Downloads" / "report (1).pdf", a}},
         {false}},
        {"one group shares a name, the other does not",
         ModuleKind::duplicates,
         {{home / "x" / "song.mp3", a},
          {home / "y" / "song.mp3", a},
          {home / "x" / "clip.mov", b},
          {home / "y" / "clip copy.mov", b}},
         {true, false}},
        {"another module keeps its detail",
         ModuleKind::largeFiles,
         {{home / "x" / "movie.mkv", a}, {home / "y" / "movie.mkv", a}},
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CleanableItem> items;
        for (const auto& [url, group] : c.files)
            items.push_back(makeItem(url, 1000, ScanCategory::duplicate, false, group));
        test::RecordedServices services;
        auto model = test::modelWithResults(services, c.kind, items);
        ResultsListModel list(model);
        ASSERT_EQ(model->filteredGroups().size(), c.showsFolders.size());
        for (std::size_t g = 0; g < c.showsFolders.size(); ++g) {
            // Groups come largest first; find each by its key.
            const ResultGroup& group = model->filteredGroups()[g];
            const std::size_t expected = group.id == b ? 1 : 0;
            EXPECT_EQ(list.showsFolders(int(g)), c.showsFolders[expected]) << group.id.toStdString();
        }
    }
}

TEST(ItemRowFolder, ASearchShowsFoldersOnlyWhenTheRowsItLeavesShareAName)
{
    const fs::path home = textToPath(QDir::homePath());
    const QString a = QStringLiteral("hash-a");
    std::vector<CleanableItem> items;
    for (const fs::path& url : {home / "x" / "song.mp3", home / "y" / "song.mp3", home / "z" / "tune.mp3"})
        items.push_back(makeItem(url, 1000, ScanCategory::duplicate, false, a));
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::duplicates, items);
    ResultsListModel list(model);
    struct Case {
        const char* search;
        bool showsFolders;
    };
    const Case cases[] = {{"", true}, {"mp3", true}, {"tune", false}, {"song", true}, {"u", false}, {"s", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        model->setSearchText(QString::fromUtf8(c.search));
        ASSERT_EQ(model->filteredGroups().size(), 1u);
        EXPECT_EQ(list.showsFolders(0), c.showsFolders);
    }
}

// A detail made of the tool's name and the size ("pip · 1.2 MB") is said
// after a row that said both already: nothing of it is said twice.
TEST(ItemRowSpokenDetail, PartsThatRepeatTheNameOrTheSizeAreLeftOut)
{
    const QString name = QStringLiteral("pip"), size = QStringLiteral("1.2 MB");
    struct Case {
        std::optional<QString> detail;
        QString spoken;
    };
    const Case cases[] = {
        {std::nullopt, QString()},
        {QStringLiteral("pip · 1.2 MB"), QString()},
        {QStringLiteral("1.2 MB"), QString()},
        {QStringLiteral("pip"), QString()},
        {QStringLiteral("Duplicate of pip"), QStringLiteral("Duplicate of pip")},
        {QStringLiteral("Chrome · cache (comes back on its own)"), QStringLiteral("Chrome · cache (comes back on its own)")},
        {QStringLiteral("pip · 3 related files · 1.2 MB"), QStringLiteral("3 related files")},
        {QStringLiteral("Includes 3 related files · 2 MB"), QStringLiteral("Includes 3 related files · 2 MB")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spokenDetail(c.detail, name, size), c.spoken) << c.detail.value_or(QStringLiteral("none")).toStdString();
}

} // namespace
} // namespace dravelyn

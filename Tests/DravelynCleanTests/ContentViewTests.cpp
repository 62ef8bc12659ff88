// The main window's root view: sidebar rows, selection, badges and routing.

#include "ShellTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "StatsModel.h"
#include "TrashTestSupport.h"
#include "TrashView.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QListWidget>

namespace dravelyn {
namespace {

using Type = SidebarRow::Type;

struct ExpectedRow {
    Type type;
    const char* symbol;
    QString title;
    std::optional<Screen> tag;
    bool gold;
};

TEST(Sidebar, RowsSectionsAndTagsInOrder)
{
    auto module = [](ModuleKind kind, const char* sym) {
        return ExpectedRow{Type::module, sym, title(kind), Screen::module(kind), true};
    };
    const std::vector<ExpectedRow> expected = {
        {Type::header, "", QString(), std::nullopt, false},
        {Type::label, "sparkles", S::navSmartScan(), Screen::smartScan(), true},
        {Type::label, "square.grid.2x2", S::navDashboard(), Screen::dashboard(), true},
        {Type::topRow, "bolt.fill", S::navPerformance(), Screen::performance(), false},
        {Type::label, "clock.arrow.circlepath", S::navHistory(), Screen::history(), true},
        {Type::sectionHeader, "", S::sectionCleanup().toUpper(), std::nullopt, false},
        module(ModuleKind::systemJunk, "trash"),
        module(ModuleKind::uninstaller, "xmark.bin"),
        module(ModuleKind::appLanguages, "globe"),
        module(ModuleKind::loginItems, "power"),
        module(ModuleKind::developerJunk, "hammer"),
        module(ModuleKind::mailAttachments, "paperclip"),
        module(ModuleKind::browserCaches, "safari"),
        module(ModuleKind::unusedApps, "app.badge"),
        {Type::label, "trash.slash", S::navEmptyTrash(), Screen::trash(), true},
        {Type::sectionHeader, "", S::sectionSpace().toUpper(), std::nullopt, false},
        module(ModuleKind::duplicates, "doc.on.doc"),
        module(ModuleKind::largeFiles, "externaldrive"),
        module(ModuleKind::similarImages, "photo.on.rectangle.angled"),
        module(ModuleKind::screenshots, "camera.viewfinder"),
        module(ModuleKind::downloadsJunk, "arrow.down.circle"),
        module(ModuleKind::iosBackups, "iphone"),
        module(ModuleKind::messagesAttachments, "message"),
        {Type::topRow, "chart.pie.fill", S::navDiskMap(), Screen::diskMap(), false},
    };
    const std::vector<SidebarRow> rows = sidebarRows();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].type, expected[i].type);
        EXPECT_EQ(rows[i].symbol, QString::fromLatin1(expected[i].symbol));
        if (expected[i].type != Type::header) {
            EXPECT_EQ(rows[i].title, expected[i].title);
        }
        EXPECT_EQ(rows[i].tag, expected[i].tag);
        EXPECT_EQ(rows[i].symbolGold, expected[i].gold);
        if (rows[i].type == Type::module) {
            EXPECT_EQ(rows[i].subtitle, subtitle(*rows[i].tag->moduleKind()));
        }
    }
    EXPECT_TRUE(rows[1].semibold); // Smart Scan only
}

TEST(Sidebar, ScreensCompareByCaseAndKind)
{
    EXPECT_EQ(Screen::module(ModuleKind::duplicates), Screen::module(ModuleKind::duplicates));
    EXPECT_NE(Screen::module(ModuleKind::duplicates), Screen::module(ModuleKind::screenshots));
    EXPECT_NE(Screen::diskMap(), Screen::dashboard());
    EXPECT_EQ(qHash(Screen::module(ModuleKind::iosBackups)), qHash(Screen::module(ModuleKind::iosBackups)));
    EXPECT_NE(qHash(Screen::module(ModuleKind::iosBackups)), qHash(Screen::module(ModuleKind::duplicates)));
}

TEST(Sidebar, BadgeOnlyForAtLeastOneByte)
{
    struct Case {
        std::optional<qint64> stored;
        bool shown;
    };
    const Case cases[] = {{std::nullopt, false}, {0, false}, {-7, false}, {1, true}, {1048576, true}};
    for (const Case& c : cases) {
        std::map<ModuleKind, qint64> reclaimable;
        if (c.stored)
            reclaimable[ModuleKind::duplicates] = *c.stored;
        reclaimable[ModuleKind::screenshots] = 999; // another module's entry never counts
        const auto badge = reclaimableBadge(reclaimable, ModuleKind::duplicates);
        EXPECT_EQ(badge.has_value(), c.shown) << (c.stored ? *c.stored : -1);
        if (c.shown) {
            EXPECT_EQ(*badge, ByteFormatter::string(*c.stored));
        }
    }
}

class ContentViewTest : public ::testing::Test {
protected:
    ContentViewTest() { defaults->setInteger(AppConsent::versionKey, 1); }

    // The visible text of a sidebar row's labels, joined.
    static QString rowText(QListWidget* list, int row)
    {
        QStringList parts;
        for (QLabel* label : list->itemWidget(list->item(row))->findChildren<QLabel*>())
            if (label->isVisibleTo(list) && !label->text().isEmpty())
                parts << label->text();
        return parts.join(QLatin1Char('|'));
    }
    static bool listSelectedIs(ContentView& view, const Screen& screen)
    {
        const QList<QListWidgetItem*> selected = view.sidebar()->selectedItems();
        if (selected.size() != 1)
            return false;
        return sidebarRows()[std::size_t(selected.first()->data(Qt::UserRole).toInt())].tag == screen;
    }
    // The detail's texts, and its window title (a screen without a title
    // line, such as the dashboard, names itself there).
    static QString detailText(ContentView& view)
    {
        QStringList parts{view.detail()->windowTitle()};
        for (QLabel* label : view.detail()->findChildren<QLabel*>())
            parts << label->text();
        return parts.join(QLatin1Char('|'));
    }

    test::ScopedDefaults defaults;
    StatsModel stats{[] { return SystemStats{}; }};
};

TEST_F(ContentViewTest, OnlyTaggedRowsAreSelectable)
{
    ContentView view(stats, nullptr);
    QListWidget* list = view.sidebar();
    ASSERT_NE(list, nullptr);
    const std::vector<SidebarRow> rows = sidebarRows();
    ASSERT_EQ(list->count(), int(rows.size()));
    for (int i = 0; i < list->count(); ++i) {
        const bool selectable = list->item(i)->flags().testFlag(Qt::ItemIsSelectable);
        EXPECT_EQ(selectable, rows[std::size_t(i)].tag.has_value()) << i;
    }
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    auto click = [&](int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &event);
        }
    };
    // Clicking the header or a section title changes nothing; a row does.
    click(0);
    EXPECT_EQ(view.selection(), Screen::smartScan());
    click(5);
    EXPECT_EQ(view.selection(), Screen::smartScan());
    click(3);
    EXPECT_EQ(view.selection(), Screen::performance());
    EXPECT_TRUE(list->item(3)->isSelected());
}

TEST_F(ContentViewTest, StartsOnSmartScanAndRoutesEverySelection)
{
    ContentView view(stats, nullptr);
    EXPECT_EQ(view.selection(), Screen::smartScan());
    EXPECT_TRUE(listSelectedIs(view, Screen::smartScan()));
    EXPECT_TRUE(detailText(view).contains(S::navSmartScan()));

    // Choosing a row in the list selects its destination and shows its screen.
    const std::vector<SidebarRow> rows = sidebarRows();
    for (int i = 0; i < view.sidebar()->count(); ++i) {
        const auto& tag = rows[std::size_t(i)].tag;
        if (!tag)
            continue;
        view.sidebar()->clearSelection();
        view.sidebar()->item(i)->setSelected(true);
        EXPECT_EQ(view.selection(), tag) << i;
        EXPECT_TRUE(detailText(view).contains(screenTitle(*tag))) << i;
    }

    // Selection from code (a screen's callback) moves the list too.
    view.setSelection(Screen::module(ModuleKind::iosBackups));
    EXPECT_TRUE(listSelectedIs(view, Screen::module(ModuleKind::iosBackups)));
    EXPECT_TRUE(detailText(view).contains(title(ModuleKind::iosBackups)));

    // No selection shows the smart scan.
    view.setSelection(std::nullopt);
    EXPECT_TRUE(view.sidebar()->selectedItems().isEmpty());
    EXPECT_TRUE(detailText(view).contains(S::navSmartScan()));
}

TEST_F(ContentViewTest, BadgesFollowTheReportedSizes)
{
    ContentView view(stats, nullptr);
    const std::vector<SidebarRow> rows = sidebarRows();
    int duplicatesRow = -1;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].tag == Screen::module(ModuleKind::duplicates))
            duplicatesRow = int(i);
    ASSERT_GE(duplicatesRow, 0);
    const QString size = ByteFormatter::string(1048576);

    EXPECT_FALSE(rowText(view.sidebar(), duplicatesRow).contains(size));
    view.setReclaimable(ModuleKind::duplicates, 1048576);
    EXPECT_TRUE(rowText(view.sidebar(), duplicatesRow).endsWith(size));
    view.setReclaimable(ModuleKind::duplicates, 0);
    EXPECT_FALSE(rowText(view.sidebar(), duplicatesRow).contains(size));
}

TEST_F(ContentViewTest, RowsFitTheColumnSoTheBadgeStaysInSight)
{
    ContentView view(stats, nullptr);
    view.resize(940, 620);
    view.show();
    view.setReclaimable(ModuleKind::duplicates, 1048576);
    QCoreApplication::processEvents();
    QListWidget* list = view.sidebar();
    const QRect viewport = list->viewport()->rect();
    const QString size = ByteFormatter::string(1048576);
    bool badgeSeen = false;
    for (int i = 0; i < list->count(); ++i) {
        QWidget* row = list->itemWidget(list->item(i));
        EXPECT_LE(row->width(), viewport.width()) << i;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(list))
                continue;
            const QRect inList(label->mapTo(list->viewport(), QPoint(0, 0)), label->size());
            EXPECT_LE(inList.right(), viewport.right()) << label->text().toStdString();
            badgeSeen = badgeSeen || label->text() == size;
        }
    }
    EXPECT_TRUE(badgeSeen);
}

TEST_F(ContentViewTest, TrashAndHistoryScreensShareTheWindowsModels)
{
    test::FixtureDir dir;
    HistoryModel history(dir / "history", Cleaner(dir / "Trash"));
    ContentView view(stats, &history);
    TrashModel* trash = view.trashModel();
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->history(), nullptr);
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    // The main interface links the window's Trash model to the history.
    EXPECT_EQ(trash->history(), &history);

    view.setSelection(Screen::trash());
    auto* first = qobject_cast<TrashView*>(view.detail());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(&first->model(), trash);
    view.setSelection(Screen::history());
    auto* historyView = qobject_cast<HistoryView*>(view.detail());
    ASSERT_NE(historyView, nullptr);
    EXPECT_EQ(&historyView->history(), &history);
    // A new Trash screen each visit, over the same model.
    view.setSelection(Screen::trash());
    auto* second = qobject_cast<TrashView*>(view.detail());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(&second->model(), trash);
    test::processUntil([&] { return !trash->is<TrashModel::Scanning>(); });
}

} // namespace
} // namespace dravelyn

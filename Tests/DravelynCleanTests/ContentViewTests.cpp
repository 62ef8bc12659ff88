// The main window's root view: sidebar rows, selection, badges and routing.

#include "ModuleScreenTestSupport.h"
#include "ShellTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "SidebarDelegate.h"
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
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QToolTip>

namespace dravelyn {
namespace {

using Type = SidebarRow::Type;

// Tests for the sidebar's row list, Screen equality and hashing, the reclaimable badge and the row
// delegate's cutting, then for a ContentView built with consent already stored. Those later tests
// drive the list by selection, by simulated clicks and from code, and check where the detail
// screen goes, how badges appear and clear, scrolling and tooltips. They end with the Trash and
// History screens sharing the window's models. ExpectedRow holds one row's expected type, symbol
// name, title, destination tag and gold-symbol flag; the fixture helpers read badges, tooltips,
// selection and detail texts back out of the widgets.
struct ExpectedRow {
    Type type;
    const char* symbol;
    QString title;
    std::optional<Screen> tag;
    bool gold;
};

TEST(Sidebar, RowsSectionsAndTagsInOrder)
{
    // Every module row takes its kind's title and module screen as its tag, with a gold symbol.
    auto module = [](ModuleKind kind, const char* sym) {
        return ExpectedRow{Type::module, sym, title(kind), Screen::module(kind), true};
    };
    // 24 rows in order: the header, four navigation rows, the Cleanup section with eight modules
    // and Empty Trash, the Space section with seven modules, then Disk Map; section titles are
    // upper-cased.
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
    // Sizes are checked first so the index loop below never reads past either vector.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].type, expected[i].type);
        EXPECT_EQ(rows[i].symbol, QString::fromLatin1(expected[i].symbol));
        // The header's title is not compared, only its type, symbol, tag and flags.
        if (expected[i].type != Type::header) {
            EXPECT_EQ(rows[i].title, expected[i].title);
        }
        EXPECT_EQ(rows[i].tag, expected[i].tag);
        EXPECT_EQ(rows[i].symbolGold, expected[i].gold);
        if (rows[i].type == Type::module) {
            // A module row's subtitle is read from its own tag's kind, so a tag and subtitle from
            // different modules would fail here.
            EXPECT_EQ(rows[i].subtitle, subtitle(*rows[i].tag->moduleKind()));
        }
    }
    // Row 1 is Smart Scan, the row expected to be semibold.
    EXPECT_TRUE(rows[1].semibold); // Smart Scan only
}

TEST(Sidebar, ScreensCompareByCaseAndKind)
{
    EXPECT_EQ(Screen::module(ModuleKind::duplicates), Screen::module(ModuleKind::duplicates));
    EXPECT_NE(Screen::module(ModuleKind::duplicates), Screen::module(ModuleKind::screenshots));
    EXPECT_NE(Screen::diskMap(), Screen::dashboard());
    // Equal screens must hash alike; two different module kinds are expected to hash apart.
    EXPECT_EQ(qHash(Screen::module(ModuleKind::iosBackups)), qHash(Screen::module(ModuleKind::iosBackups)));
    EXPECT_NE(qHash(Screen::module(ModuleKind::iosBackups)), qHash(Screen::module(ModuleKind::duplicates)));
}

TEST(Sidebar, BadgeOnlyForAtLeastOneByte)
{
    struct Case {
        std::optional<qint64> stored;
        bool shown;
    };
    // Missing, zero and negative sizes show no badge; one byte and 1048576 bytes do.
    const Case cases[] = {{std::nullopt, false}, {0, false}, {-7, false}, {1, true}, {1048576, true}};
    for (const Case& c : cases) {
        std::map<ModuleKind, qint64> reclaimable;
        if (c.stored)
            reclaimable[ModuleKind::duplicates] = *c.stored;
        // A size under another module's key must not produce a badge for duplicates.
        reclaimable[ModuleKind::screenshots] = 999; // another module's entry never counts
        const auto badge = reclaimableBadge(reclaimable, ModuleKind::duplicates);
        EXPECT_EQ(badge.has_value(), c.shown) << (c.stored ? *c.stored : -1);
        if (c.shown) {
            // The badge text is exactly the byte formatter's text for the stored size.
            EXPECT_EQ(*badge, ByteFormatter::string(*c.stored));
        }
    }
}

// A module's name keeps its room beside a badge as wide as any size text:
// the badge or the subtitle gives way, never the name.
TEST(Sidebar, AWideBadgeNeverCutsTheModulesName)
{
    const QString title = QString::fromUtf8("Basura del sistema");
    // One module row whose subtitle is long; the model's single item points at it through rowRole
    // 0.
    const std::vector<SidebarRow> rows = {{Type::module, QStringLiteral("trash"), title,
                                           QString::fromUtf8("Cachés, logs y temporales"), true, false,
                                           Screen::module(ModuleKind::systemJunk)}};
    SidebarDelegate delegate(rows);
    QStandardItemModel model;
    auto* item = new QStandardItem;
    item->setData(0, SidebarDelegate::rowRole);
    model.appendRow(item);
    // Badges from empty up to the widest size text, each at three column widths from 232 to 264.
    for (const char* badge : {"", "8 MB", "8,3 MB", "888,8 MB", "1.023,9 GB"}) {
        item->setData(QString::fromUtf8(badge), SidebarDelegate::badgeRole);
        for (const int width : {232, 248, 264}) {
            // cutTexts returns the row's cut texts joined by newlines; the title must never be
            // among them.
            const QStringList cut = delegate.cutTexts(model.index(0, 0), width).split(QLatin1Char('\n'));
            EXPECT_FALSE(cut.contains(title)) << badge << " at " << width;
        }
    }
}

class ContentViewTest : public ::testing::Test {
protected:
    // Storing version 1 before any view is made lets each view open straight on the main
    // interface.
    ContentViewTest() { defaults->setInteger(AppConsent::versionKey, 1); }

    // The badge a sidebar row carries; empty when none.
    static QString badgeOf(QListWidget* list, int row)
    {
        // The delegate reads the badge from badgeRole; an item without one gives an empty string.
        return list->item(row)->data(SidebarDelegate::badgeRole).toString();
    }
    // The plain text of the tooltip the sidebar shows over a row; empty when
    // it shows none.
    static QString toolTipOver(QListWidget* list, int row)
    {
        // A tooltip being hidden keeps its text a while: one that stays
        // unchanged means the row showed none.
        const QString unchanged = QStringLiteral("unchanged");
        // A sentinel tooltip is shown first, then a ToolTip help event is sent at the row's
        // center; if the sentinel remains or no tooltip is visible, the row offered none.
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QToolTip::showText(list->viewport()->mapToGlobal(at), unchanged, list->viewport());
        QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        if (!QToolTip::isVisible() || QToolTip::text() == unchanged)
            return {};
        QTextDocument tip;
        tip.setHtml(QToolTip::text());
        // The tip's HTML is reduced to plain text, and line separators become newlines so callers
        // can split it into lines.
        return tip.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
    }
    static bool listSelectedIs(ContentView& view, const Screen& screen)
    {
        // Exactly one selected item is required; zero or several count as a mismatch.
        const QList<QListWidgetItem*> selected = view.sidebar()->selectedItems();
        if (selected.size() != 1)
            return false;
        // Each item's UserRole holds its index into sidebarRows, which is how the item maps back
        // to a destination.
        return sidebarRows()[std::size_t(selected.first()->data(Qt::UserRole).toInt())].tag == screen;
    }
    // The detail's texts, and its window title (a screen without a title
    // line, such as the dashboard, names itself there).
    static QString detailText(ContentView& view)
    {
        // The window title comes first, then every label's text, joined by '|', so a plain
        // contains check finds a screen's name wherever it appears.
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
        // An item may be selected only if its row has a destination tag.
        const bool selectable = list->item(i)->flags().testFlag(Qt::ItemIsSelectable);
        EXPECT_EQ(selectable, rows[std::size_t(i)].tag.has_value()) << i;
    }
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    auto click = [&](int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        // A press then a release at the row's center, with no button held on release, makes one
        // full click.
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
        // The selection is cleared before each pick so that only one item is ever selected.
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

// A destination chosen before the window shows is in sight once it does,
// and one chosen later scrolls into sight at once.
TEST_F(ContentViewTest, TheSelectedRowIsScrolledIntoSight)
{
    ContentView view(stats, nullptr);
    view.setSelection(Screen::module(ModuleKind::iosBackups));
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    QListWidget* list = view.sidebar();
    const auto inSight = [list] {
        const QList<QListWidgetItem*> selected = list->selectedItems();
        return selected.size() == 1 && list->viewport()->rect().contains(list->visualItemRect(selected.first()));
    };
    // If the list fit without scrolling, every row would be in sight anyway and the checks below
    // would prove nothing.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the list must scroll for this to show anything";
    EXPECT_TRUE(inSight());
    view.setSelection(Screen::smartScan());
    EXPECT_TRUE(inSight());
    view.setSelection(Screen::diskMap());
    EXPECT_TRUE(inSight());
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
    // 1048576 bytes, the size reported for duplicates below.
    const QString size = ByteFormatter::string(1048576);
    QListWidget* list = view.sidebar();

    EXPECT_EQ(badgeOf(list, duplicatesRow), QString());
    view.setReclaimable(ModuleKind::duplicates, 1048576);
    EXPECT_EQ(badgeOf(list, duplicatesRow), size);
    // Wide badges beside the longest names, to be looked at.
    if (!qEnvironmentVariableIsEmpty("DRAVELYN_SAVE_GRABS")) {
        view.resize(940, 900);
        view.show();
        view.setReclaimable(ModuleKind::systemJunk, 8'700'000);
        view.setReclaimable(ModuleKind::messagesAttachments, 987'600'000);
        view.setReclaimable(ModuleKind::mailAttachments, 8'000'000);
        test::saveGrab(view, "sidebar-badges");
        view.setReclaimable(ModuleKind::systemJunk, 0);
        view.setReclaimable(ModuleKind::messagesAttachments, 0);
        view.setReclaimable(ModuleKind::mailAttachments, 0);
    }
    // Reporting zero removes the badge rather than showing a zero size.
    view.setReclaimable(ModuleKind::duplicates, 0);
    EXPECT_EQ(badgeOf(list, duplicatesRow), QString());
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(badgeOf(list, i), QString()) << i;

    // A size reported before the list is made shows once it is.
    test::ScopedDefaults firstStart;
    firstStart->setInteger(AppConsent::versionKey, 0);
    ContentView gated(stats, nullptr);
    ASSERT_EQ(gated.sidebar(), nullptr);
    // The size is reported while no list exists; it must still show once storing version 1 brings
    // the sidebar in.
    gated.setReclaimable(ModuleKind::duplicates, 1048576);
    firstStart->setInteger(AppConsent::versionKey, 1);
    ASSERT_NE(gated.sidebar(), nullptr);
    EXPECT_EQ(badgeOf(gated.sidebar(), duplicatesRow), size);
}

TEST_F(ContentViewTest, RowsFitTheColumnSoTheBadgeStaysInSight)
{
    ContentView view(stats, nullptr);
    view.resize(940, 620);
    view.show();
    view.setReclaimable(ModuleKind::duplicates, 1048576);
    view.setSelection(Screen::module(ModuleKind::duplicates));
    QCoreApplication::processEvents();
    QListWidget* list = view.sidebar();
    const QRect viewport = list->viewport()->rect();
    // No row may reach past the viewport's right edge, or the badge at the row's end would be
    // hidden.
    for (int i = 0; i < list->count(); ++i)
        EXPECT_LE(list->visualItemRect(list->item(i)).right(), viewport.right()) << i;

    // The badge's gold text shows at the row's far end, inside the list.
    int duplicatesRow = -1;
    for (int i = 0; i < list->count(); ++i)
        if (!badgeOf(list, i).isEmpty())
            duplicatesRow = i;
    ASSERT_GE(duplicatesRow, 0);
    const QRect row = list->visualItemRect(list->item(duplicatesRow));
    const QImage shot = list->viewport()->grab().toImage();
    int gold = 0;
    // The last 40 pixels of the duplicates row are scanned for gold: red above 200, green above
    // 150, blue below 120; more than 10 such pixels are required.
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.right() - 40; x <= row.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            gold += c.red() > 200 && c.green() > 150 && c.blue() < 120 ? 1 : 0;
        }
    EXPECT_GT(gold, 10);
}

TEST_F(ContentViewTest, ACutRowShowsItsWholeTextsAsItsTooltip)
{
    ContentView view(stats, nullptr);
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    QListWidget* list = view.sidebar();
    const std::vector<SidebarRow> rows = sidebarRows();

    // At the narrowest sidebar some subtitles are cut; the tooltip over such
    // a row holds its cut texts whole, one per line.
    int cutRows = 0;
    // Only rows that show a tooltip are checked; each tooltip line must be the row's whole title
    // or whole subtitle.
    for (int i = 0; i < list->count(); ++i) {
        const QString tip = toolTipOver(list, i);
        if (tip.isEmpty())
            continue;
        ++cutRows;
        for (const QString& line : tip.split(QLatin1Char('\n')))
            EXPECT_TRUE(line == rows[std::size_t(i)].title || line == rows[std::size_t(i)].subtitle)
                << i << ": " << line.toStdString();
    }
    EXPECT_GT(cutRows, 0);

    // Wide enough for every text, no row has a tooltip.
    view.resize(1600, 620);
    // 700 for the sidebar and 900 for the detail, wide enough that no text needs cutting.
    view.findChild<QSplitter*>()->setSizes({700, 900});
    QCoreApplication::processEvents();
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(toolTipOver(list, i), QString()) << i;
}

TEST_F(ContentViewTest, TrashAndHistoryScreensShareTheWindowsModels)
{
    test::FixtureDir dir;
    // The history lives in the fixture folder, with its Cleaner's Trash beside it.
    HistoryModel history(dir / "history", Cleaner(dir / "Trash"));
    ContentView view(stats, &history);
    TrashModel* trash = view.trashModel();
    ASSERT_NE(trash, nullptr);
    // The window's Trash model has no history until the main interface is shown.
    EXPECT_EQ(trash->history(), nullptr);
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    // The main interface links the window's Trash model to the history.
    EXPECT_EQ(trash->history(), &history);

    view.setSelection(Screen::trash());
    // Each visit's detail widget is cast to its expected screen type; a null result means another
    // screen was shown.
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
    // Waits for the Trash model to leave Scanning, so no scan is still running when the view,
    // models and fixture folder are torn down.
    test::processUntil([&] { return !trash->is<TrashModel::Scanning>(); });
}

} // namespace
} // namespace dravelyn

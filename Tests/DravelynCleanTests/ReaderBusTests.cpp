// Screens that change under a screen reader: the window runs on a private
// display and accessibility bus while a reader walks its tree without pause;
// pages, cards and rows come and go under it many times, and the program
// never touches a widget that is gone.

#include "ModuleScreenTestSupport.h"
#include "ReaderBusTestSupport.h"
#include "ShellTestSupport.h"
#include "SmartScanTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "HistoryModel.h"
#include "ResultsList.h"
#include "StatsModel.h"

#include "ModuleDetailView.h"
#include "RowIcon.h"
#include "SimilarImagesGallery.h"
#include "SmartScanView.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <iostream>
#include <optional>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;

constexpr int kRounds = 6;

std::vector<CleanableItem> someItems(const QString& folder, int count)
{
    std::vector<CleanableItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(makeItem(QStringLiteral("/h/%1/item-%2").arg(folder).arg(i).toStdString(), 1000 * (i + 1)));
    return items;
}

// The walks the reader has ended, which it writes to `file` after each.
int walksDone(const fs::path& file)
{
    return std::atoi(test::readBytes(file).c_str());
}

// Runs the event loop until the reader has walked the whole window at least
// once since now, so that it holds the objects of what is shown.
bool readByTheReader(const fs::path& file)
{
    const int from = walksDone(file);
    return test::waitUntil([&] { return walksDone(file) >= from + 2; });
}

// Runs in a child process on the reader's bus (started by the test below):
// scans and cleans many times over through the screen's own buttons, each
// page read by the reader before it goes.
TEST(ReaderBusChild, SmartScanScansAndCleansRepeatedly)
{
    const char* walks = std::getenv("DRAVELYN_READER_WALKS");
    if (!walks)
        GTEST_SKIP() << "runs only as the child of ReaderBusTest.SmartScanCleanUnderAReader";
    const fs::path walkFile(walks);
    test::SmartFakes fakes;
    fakes.scripts[ModuleKind::systemJunk] = test::returning(someItems(QStringLiteral("cache"), 4));
    fakes.scripts[ModuleKind::developerJunk] = test::returning(someItems(QStringLiteral("src"), 3));
    fakes.scripts[ModuleKind::loginItems] = test::returning(someItems(QStringLiteral("autostart"), 2));
    fakes.trashBytes = 4096;
    auto smart = test::makeSmartModel(fakes);
    SmartScanView view(smart, [](ModuleKind) {}, [] {});
    view.resize(900, 680);
    view.show();
    // The bridge joins the bus once the event loop runs.
    ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0)
            view.scanButton()->click();
        else
            view.scanAgainButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return smart->phase().is<SmartScanModel::Phase::Results>(); }));
        ASSERT_TRUE(readByTheReader(walkFile));
        view.cleanButton()->click();
        ASSERT_TRUE(readByTheReader(walkFile));
        view.confirmView()->confirmButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return smart->phase().is<SmartScanModel::Phase::Done>(); }));
        ASSERT_TRUE(readByTheReader(walkFile));
        if (round % 2 == 1) {
            // Back to the start page, so that the next round builds the cards anew.
            smart->reset();
            ASSERT_TRUE(readByTheReader(walkFile));
        }
    }
}

TEST(ReaderBusTest, SmartScanCleanUnderAReader)
{
    test::ReaderBus bus;
    if (!bus.available())
        GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi-bus-launcher";
    test::FixtureDir fixture;
    const fs::path walkFile = fixture / "walks";
    test::writeText(walkFile, "0");
    QProcessEnvironment environment = bus.childEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_READER_WALKS"), QString::fromStdString(walkFile.string()));
    QProcess child;
    ASSERT_TRUE(test::startChild(child, environment, "ReaderBusChild.SmartScanScansAndCleansRepeatedly"));
    QByteArray output;
    int walks = 0;
    int answered = 0;
    while (child.state() != QProcess::NotRunning) {
        answered += bus.walk();
        ++walks;
        test::writeText(walkFile, std::to_string(walks));
        child.waitForFinished(5);
        output += child.readAll();
        ASSERT_LT(walks, 100000) << output.toStdString();
    }
    output += child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // The reader did read the screen while it changed.
    EXPECT_GT(answered, 0);
    std::cerr << walks << " walks, " << answered << " answers\n";
    EXPECT_TRUE(bus.namesSeen().contains(S::smartReadyToFree()));
    EXPECT_TRUE(bus.namesSeen().contains(S::smartScanAgain()));
}

// Runs in a child process on the reader's bus (started by the test below):
// a window low enough that the results scroll; the reader keeps the
// results' scroll area while its scroll bar shows, then the clean is
// confirmed, which hides the results page and its bar, and the reader asks
// the area for the child it counted before.
TEST(ReaderBusChild, SmartScanResultsAreaAskedAfterTheClean)
{
    const char* stage = std::getenv("DRAVELYN_READER_STAGE");
    const char* reply = std::getenv("DRAVELYN_READER_REPLY");
    if (!stage || !reply)
        GTEST_SKIP() << "runs only as the child of ReaderBusTest.AKeptScrollAreaAnswersAfterTheClean";
    const fs::path stageFile(stage);
    const fs::path replyFile(reply);
    auto replied = [&](const char* word) {
        return test::waitUntil([&] { return test::readBytes(replyFile) == word; });
    };
    test::SmartFakes fakes;
    fakes.scripts[ModuleKind::systemJunk] = test::returning(someItems(QStringLiteral("cache"), 4));
    fakes.scripts[ModuleKind::developerJunk] = test::returning(someItems(QStringLiteral("src"), 3));
    fakes.scripts[ModuleKind::loginItems] = test::returning(someItems(QStringLiteral("autostart"), 2));
    fakes.trashBytes = 4096;
    auto smart = test::makeSmartModel(fakes);
    SmartScanView view(smart, [](ModuleKind) {}, [] {});
    view.resize(1000, 560);
    view.show();
    ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }));

    view.scanButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return smart->phase().is<SmartScanModel::Phase::Results>(); }));
    QScrollArea* area = nullptr;
    for (QScrollArea* scroll : view.findChildren<QScrollArea*>())
        if (scroll->accessibleName() == S::smartTitle())
            area = scroll;
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return area->verticalScrollBar()->isVisible(); }));
    test::writeText(stageFile, "results");
    ASSERT_TRUE(replied("kept"));

    view.cleanButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view.confirmView()->isVisible(); }));
    view.confirmView()->confirmButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !area->verticalScrollBar()->isVisible(); }));
    test::writeText(stageFile, "continued");
    ASSERT_TRUE(replied("asked"));
    ASSERT_TRUE(test::waitUntil([&] { return smart->phase().is<SmartScanModel::Phase::Done>(); }));
}

TEST(ReaderBusTest, AKeptScrollAreaAnswersAfterTheClean)
{
    test::ReaderBus bus;
    if (!bus.available())
        GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi-bus-launcher";
    const test::ChildSteps steps;
    const fs::path& stageFile = steps.stageFile;
    const fs::path& replyFile = steps.replyFile;
    QProcessEnvironment environment = bus.childEnvironment();
    steps.addTo(environment);
    QProcess child;
    ASSERT_TRUE(test::startChild(child, environment, "ReaderBusChild.SmartScanResultsAreaAskedAfterTheClean"));
    QByteArray output;
    std::optional<test::ReaderBus::Object> kept;
    std::optional<QString> answer;
    bool asked = false;
    for (int walks = 0; child.state() != QProcess::NotRunning; ++walks) {
        bus.walk();
        const std::string stage = test::readBytes(stageFile);
        if (stage == "results" && !kept) {
            // The area while its scroll bar shows: the viewport and the bar.
            kept = bus.find(S::smartTitle(), 2);
            if (kept)
                test::writeText(replyFile, "kept");
        } else if (stage == "continued" && kept && !asked) {
            answer = bus.childAtIndex(*kept, 1);
            asked = true;
            test::writeText(replyFile, "asked");
        }
        child.waitForFinished(5);
        output += child.readAll();
        ASSERT_LT(walks, 100000) << output.toStdString();
    }
    output += child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(asked);
    // It answers, and with no object: the bar it counted is gone.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QStringLiteral("/org/a11y/atspi/null"));
}

// Runs in a child process on the reader's bus (started by the test below):
// Similar Images' results, walked by the keyboard; before each key the
// reader must have heard that the photo under the ring is focused.
TEST(ReaderBusChild, SimilarImagesRingWalkedByKeys)
{
    const char* stage = std::getenv("DRAVELYN_READER_STAGE");
    const char* reply = std::getenv("DRAVELYN_READER_REPLY");
    if (!stage || !reply)
        GTEST_SKIP() << "runs only as the child of ReaderBusTest.TheFocusFollowsTheGallerysRing";
    const fs::path stageFile(stage);
    const fs::path replyFile(reply);
    const QString set = QStringLiteral("set-1");
    const QString other = QStringLiteral("set-2");
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::similarImages,
                                        {makeItem("/h/IMG_1.png", 1000, ScanCategory::similarImage, false, set, true),
                                         makeItem("/h/IMG_2.png", 900, ScanCategory::similarImage, false, set),
                                         makeItem("/h/IMG_3.png", 800, ScanCategory::similarImage, false, set),
                                         makeItem("/h/CAT_1.png", 700, ScanCategory::similarImage, false, other, true),
                                         makeItem("/h/CAT_2.png", 600, ScanCategory::similarImage, false, other)});
    ThumbnailCache thumbnails;
    ModuleDetailView view(model, &thumbnails);
    view.resize(900, 680);
    view.show();
    ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }));
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    GalleryView* gallery = view.galleryView();
    ASSERT_NE(gallery, nullptr);
    const std::vector<std::pair<int, std::string>> steps = {
        {0, "IMG_1.png"}, {Qt::Key_Right, "IMG_2.png"}, {Qt::Key_Down, "CAT_2.png"}, {Qt::Key_Left, "CAT_1.png"}};
    for (const auto& [key, photo] : steps) {
        SCOPED_TRACE(photo);
        if (key == 0) {
            gallery->setFocus();
            ASSERT_TRUE(test::waitUntil([&] { return gallery->hasFocus(); }));
        } else {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(gallery, &press);
        }
        test::writeText(stageFile, photo);
        ASSERT_TRUE(test::waitUntil([&, photo = photo] { return test::readBytes(replyFile) == photo; }));
    }
}

TEST(ReaderBusTest, TheFocusFollowsTheGallerysRing)
{
    test::ReaderBus bus;
    if (!bus.available())
        GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi-bus-launcher";
    const test::FocusListener& focus = bus.listenForFocus();
    const test::ChildSteps steps;
    const fs::path& stageFile = steps.stageFile;
    const fs::path& replyFile = steps.replyFile;
    QProcessEnvironment environment = bus.childEnvironment();
    steps.addTo(environment);
    QProcess child;
    ASSERT_TRUE(test::startChild(child, environment, "ReaderBusChild.SimilarImagesRingWalkedByKeys"));
    QByteArray output;
    QStringList heard;
    qsizetype read = 0;
    for (int rounds = 0; child.state() != QProcess::NotRunning; ++rounds) {
        QCoreApplication::processEvents();
        for (; read < focus.heard.size(); ++read)
            heard << bus.nameOf(focus.heard[read]);
        const std::string photo = test::readBytes(stageFile);
        if (!photo.empty() && test::readBytes(replyFile) != photo && !heard.isEmpty()
            && heard.last().startsWith(QString::fromStdString(photo) + QStringLiteral(", ")))
            test::writeText(replyFile, photo);
        child.waitForFinished(5);
        output += child.readAll();
        ASSERT_LT(rounds, 100000) << output.toStdString();
    }
    output += child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << heard.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Runs in a child process on the reader's bus, in the language it is given
// (started by the test below): the keyboard enters the results, goes down a
// row and chooses it with Space, then enters the sidebar. Before each next
// step the reader must have heard what the step should tell it; each stage
// gives the reader what it should hear, one line each.
TEST(ReaderBusChild, RowsAndChoicesWalkedByKeys)
{
    const char* stage = std::getenv("DRAVELYN_READER_STAGE");
    const char* reply = std::getenv("DRAVELYN_READER_REPLY");
    if (!stage || !reply)
        GTEST_SKIP() << "runs only as the child of ReaderBusTest.ReadersHearRowsAndChoicesInBothLanguages";
    const fs::path stageFile(stage);
    const fs::path replyFile(reply);
    auto step = [&](const std::string& name, const QStringList& lines) {
        test::writeText(stageFile, name + "\n" + lines.join(QLatin1Char('\n')).toStdString());
        return test::waitUntil([&] { return test::readBytes(replyFile) == name; });
    };
    test::ScopedDefaults defaults;
    defaults->setInteger(AppConsent::versionKey, 1);
    test::RecordedServices services;
    auto model = test::modelWithResults(
        services, ModuleKind::largeFiles,
        {makeItem("/h/film.mkv", 3 << 20, ScanCategory::largeFile), makeItem("/h/disk.iso", 5 << 20, ScanCategory::largeFile)});
    ThumbnailCache thumbnails;
    ModuleDetailView view(model, &thumbnails);
    view.resize(900, 680);
    view.show();
    ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }));
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    ResultsView* results = view.resultsView();
    const QAbstractItemModel* rows = results->model();
    auto rowName = [&](int row) { return rows->index(row, 0).data(Qt::AccessibleTextRole).toString(); };

    results->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return results->hasFocus(); }));
    ASSERT_TRUE(step("entered", {rowName(0)}));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(results, &down);
    ASSERT_TRUE(step("down", {rowName(1)}));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(results, &space);
    ASSERT_EQ(model->selectedCount(), 1);
    ASSERT_TRUE(step("chosen", {rowName(1)}));

    test::FixtureDir fixture;
    StatsModel stats{[] { return SystemStats{}; }};
    HistoryModel history{fixture / "history", Cleaner(fixture / "Trash")};
    ContentView window(stats, &history);
    window.resize(1080, 720);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    window.setSelection(Screen::history());
    int destinations = 0;
    for (const SidebarRow& row : sidebarRows())
        destinations += row.tag ? 1 : 0;
    window.sidebar()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return window.sidebar()->hasFocus(); }));
    ASSERT_TRUE(step("sidebar", {screenTitle(Screen::history()), S::navSectionsName(), QString::number(destinations)}));
    test::drainPools();
}

TEST(ReaderBusTest, ReadersHearRowsAndChoicesInBothLanguages)
{
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        test::ReaderBus bus;
        if (!bus.available())
            GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi-bus-launcher";
        const test::FocusListener& focus = bus.listenForFocus();
        const test::StateListener& states = bus.listenForStates();
        const test::ChildSteps steps;
        const fs::path& stageFile = steps.stageFile;
        const fs::path& replyFile = steps.replyFile;
        QProcessEnvironment environment = bus.childEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
        steps.addTo(environment);
        QProcess child;
        ASSERT_TRUE(test::startChild(child, environment, "ReaderBusChild.RowsAndChoicesWalkedByKeys"));
        QByteArray output;
        QStringList heard;
        std::optional<test::ReaderBus::Object> focused;
        qsizetype read = 0;
        QStringList stagesPassed;
        QString lastSeen;
        for (int rounds = 0; child.state() != QProcess::NotRunning; ++rounds) {
            QCoreApplication::processEvents();
            for (; read < focus.heard.size(); ++read) {
                focused = focus.heard[read];
                heard << bus.nameOf(*focused);
            }
            const QStringList lines = QString::fromStdString(test::readBytes(stageFile)).split(QLatin1Char('\n'));
            const QString stage = lines.value(0);
            bool heardIt = false;
            if (!stage.isEmpty() && QString::fromStdString(test::readBytes(replyFile)) != stage && focused) {
                const QString name = bus.nameOf(*focused);
                const uint role = bus.roleOf(*focused);
                if (stage == QLatin1String("entered") || stage == QLatin1String("down")) {
                    // The row the keyboard is on, last: a check box that
                    // says it is chosen.
                    heardIt = name == lines.value(1) && role == test::Atspi::kCheckBox
                        && bus.hasState(*focused, test::Atspi::kChecked);
                } else if (stage == QLatin1String("chosen")) {
                    // Space on it: the reader is told that it is no longer
                    // checked.
                    for (const test::StateListener::Change& change : states.heard)
                        heardIt = heardIt
                            || (change.path == focused->second && change.state == QLatin1String("checked")
                                && change.value == 0);
                    heardIt = heardIt && name == lines.value(1) && !bus.hasState(*focused, test::Atspi::kChecked);
                } else if (stage == QLatin1String("sidebar")) {
                    // The destination shown, in a list of its own name that
                    // counts the destinations as its items.
                    const auto list = bus.parentOf(*focused);
                    int items = 0;
                    if (list)
                        for (const test::ReaderBus::Object& child : bus.childrenOf(*list))
                            items += bus.roleOf(child) == test::Atspi::kListItem ? 1 : 0;
                    heardIt = name == lines.value(1) && role == test::Atspi::kListItem && list
                        && bus.nameOf(*list) == lines.value(2) && bus.roleOf(*list) == test::Atspi::kList
                        && QString::number(items) == lines.value(3);
                }
            }
            if (!heardIt && focused && !stage.isEmpty() && !bus.nameOf(*focused).isEmpty())
                lastSeen = stage + QStringLiteral(": ") + bus.nameOf(*focused) + QStringLiteral(" role ")
                    + QString::number(bus.roleOf(*focused)) + QStringLiteral(" checked ")
                    + QString::number(bus.hasState(*focused, test::Atspi::kChecked));
            if (heardIt) {
                stagesPassed << stage;
                test::writeText(replyFile, stage.toStdString());
            }
            child.waitForFinished(5);
            output += child.readAll();
            ASSERT_LT(rounds, 100000) << output.toStdString();
        }
        output += child.readAll();
        const std::string trail = heard.join(QStringLiteral(" | ")).toStdString();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << "\nheard: " << trail;
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        EXPECT_EQ(stagesPassed.join(QLatin1Char(' ')).toStdString(), "entered down chosen sidebar")
            << trail << "\nlast seen: " << lastSeen.toStdString();
    }
}

} // namespace
} // namespace dravelyn

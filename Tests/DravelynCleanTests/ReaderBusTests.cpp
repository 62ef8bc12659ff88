// Screens that change under a screen reader: the window runs on a private
// display and accessibility bus while a reader walks its tree without pause;
// pages, cards and rows come and go under it many times, and the program
// never touches a widget that is gone.

#include "ModuleScreenTestSupport.h"
#include "ReaderBusTestSupport.h"
#include "SmartScanTestSupport.h"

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
    QProcess child;
    QProcessEnvironment environment = bus.childEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_READER_WALKS"), QString::fromStdString(walkFile.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ReaderBusChild.SmartScanScansAndCleansRepeatedly")});
    ASSERT_TRUE(child.waitForStarted());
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
    test::FixtureDir fixture;
    const fs::path stageFile = fixture / "stage";
    const fs::path replyFile = fixture / "reply";
    test::writeText(stageFile, "");
    test::writeText(replyFile, "");
    QProcess child;
    QProcessEnvironment environment = bus.childEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_READER_STAGE"), QString::fromStdString(stageFile.string()));
    environment.insert(QStringLiteral("DRAVELYN_READER_REPLY"), QString::fromStdString(replyFile.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ReaderBusChild.SmartScanResultsAreaAskedAfterTheClean")});
    ASSERT_TRUE(child.waitForStarted());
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
    test::FixtureDir fixture;
    const fs::path stageFile = fixture / "stage";
    const fs::path replyFile = fixture / "reply";
    test::writeText(stageFile, "");
    test::writeText(replyFile, "");
    QProcess child;
    QProcessEnvironment environment = bus.childEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_READER_STAGE"), QString::fromStdString(stageFile.string()));
    environment.insert(QStringLiteral("DRAVELYN_READER_REPLY"), QString::fromStdString(replyFile.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ReaderBusChild.SimilarImagesRingWalkedByKeys")});
    ASSERT_TRUE(child.waitForStarted());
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

} // namespace
} // namespace dravelyn

// The disk map: the treemap's layout, the model's runs and cancellation, the
// screen's states, drilling in and out with the breadcrumb, the keyboard, and
// a walk stopped when its screen goes.

#include "ShellTestSupport.h"

#include "ConsentView.h"
#include "ContentView.h"
#include "DiskMapView.h"
#include "ModuleViewModel.h"
#include "StatsModel.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/WorkPools.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

// Runs the event loop until the condition holds, or gives up after a long
// while (a bound against hanging, not a measure of speed).
template <typename Condition> bool spinUntil(Condition done)
{
    // A 30-second bound; a condition that never holds fails the caller's assertion instead of
    // hanging the run.
    const QDeadlineTimer giveUp(30000);
    while (!done() && !giveUp.hasExpired()) {
        // Runs queued events for up to 10 ms, then sleeps 2 ms so worker threads get time to post
        // their results.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // One last pass delivers anything queued just as the condition came true; the condition is
    // checked again so the result reflects that pass.
    QCoreApplication::processEvents();
    return done();
}

// A file node: not a folder, no children, named after the last component of its path.
DiskNodePtr file(const fs::path& url, qint64 size)
{
    return std::make_shared<const DiskNode>(url, QString::fromStdString(url.filename().string()), size, false,
                                            std::vector<DiskNodePtr>{});
}

DiskNodePtr folder(const fs::path& url, qint64 size, std::vector<DiskNodePtr> children)
{
    return std::make_shared<const DiskNode>(url, QString::fromStdString(url.filename().string()), size, true,
                                            std::move(children));
}

// Files named n0, n1, … under /h with the given sizes: sized({4, 3}) gives /h/n0 of 4 and /h/n1 of
// 3.
std::vector<DiskNodePtr> sized(std::initializer_list<qint64> sizes)
{
    std::vector<DiskNodePtr> nodes;
    int index = 0;
    for (const qint64 size : sizes)
        nodes.push_back(file(fs::path("/h") / ("n" + std::to_string(index++)), size));
    return nodes;
}

// Each case gives sizes, an area, the tiles expected and their drawn rectangles; tiles run across
// a wider area and down a taller one, each taking its share of the total: 4 of 10 across 400
// points is 160.
TEST(TreemapLayout, OneStripInShareOfTheTotal)
{
    // drawn is each tile less a 2-point gap on its right and bottom, never below zero width: the
    // 0.1-wide sliver is drawn 0 wide.
    struct Case {
        const char* name;
        std::vector<qint64> sizes;
        QRectF area;
        std::vector<QRectF> tiles;
        std::vector<QRectF> drawn;
    };
    const std::vector<Case> cases = {
        {"across",
         {4, 3, 2, 1},
         QRectF(0, 0, 400, 100),
         {{0, 0, 160, 100}, {160, 0, 120, 100}, {280, 0, 80, 100}, {360, 0, 40, 100}},
         {{0, 0, 158, 98}, {160, 0, 118, 98}, {280, 0, 78, 98}, {360, 0, 38, 98}}},
        {"down",
         {4, 3, 2, 1},
         QRectF(0, 0, 100, 400),
         {{0, 0, 100, 160}, {0, 160, 100, 120}, {0, 280, 100, 80}, {0, 360, 100, 40}},
         {{0, 0, 98, 158}, {0, 160, 98, 118}, {0, 280, 98, 78}, {0, 360, 98, 38}}},
        {"square goes across", {1, 1}, QRectF(0, 0, 200, 200), {{0, 0, 100, 200}, {100, 0, 100, 200}},
         {{0, 0, 98, 198}, {100, 0, 98, 198}}},
        {"from the rectangle's origin", {3, 1}, QRectF(10, 20, 40, 10), {{10, 20, 30, 10}, {40, 20, 10, 10}},
         {{10, 20, 28, 8}, {40, 20, 8, 8}}},
        // A sliver keeps its place, is drawn with no width and still moves
        // the tiles after it.
        {"sliver", {600, 1, 399}, QRectF(0, 0, 100, 50), {{0, 0, 60, 50}, {60, 0, 0.1, 50}, {60.1, 0, 39.9, 50}},
         {{0, 0, 58, 48}, {60, 0, 0, 48}, {60.1, 0, 37.9, 48}}},
        {"zero total", {0, 0}, QRectF(0, 0, 400, 100), {}, {}},
        {"no children", {}, QRectF(0, 0, 400, 100), {}, {}},
    };
    // SCOPED_TRACE adds the case's name, and below the tile's index, to any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DiskNodePtr> nodes;
        for (std::size_t index = 0; index < c.sizes.size(); ++index)
            nodes.push_back(file("/h/n" + std::to_string(index), c.sizes[index]));
        // layout is static: called here with no widget, on nodes in their given order.
        const std::vector<TreemapView::Tile> tiles = TreemapView::layout(nodes, c.area);
        ASSERT_EQ(tiles.size(), c.tiles.size());
        for (std::size_t index = 0; index < tiles.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(tiles[index].node, nodes[index]);
            for (const auto& [got, want] : {std::pair{tiles[index].rect, c.tiles[index]},
                                            std::pair{TreemapView::drawnRect(tiles[index]), c.drawn[index]}}) {
                // Checked within 1e-9, since shares such as the sliver's 0.1 are not exact in
                // floating point.
                EXPECT_NEAR(got.x(), want.x(), 1e-9);
                EXPECT_NEAR(got.y(), want.y(), 1e-9);
                EXPECT_NEAR(got.width(), want.width(), 1e-9);
                EXPECT_NEAR(got.height(), want.height(), 1e-9);
            }
        }
    }
}

// Laying out the same nodes twice must still give fresh identities, so a tile's id never carries
// over between layouts.
TEST(TreemapLayout, EveryLayoutGivesNewTileIdentities)
{
    const std::vector<DiskNodePtr> nodes = sized({2, 1});
    const auto first = TreemapView::layout(nodes, QRectF(0, 0, 10, 10));
    const auto second = TreemapView::layout(nodes, QRectF(0, 0, 10, 10));
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].id, second[0].id);
    for (const auto& tile : first) {
        // Random (version 4) UUIDs of the DCE variant.
        EXPECT_EQ(tile.id.version(), QUuid::Random);
        EXPECT_EQ(tile.id.variant(), QUuid::DCE);
    }
}

// A 416 by 116 widget less an 8-point inset on every side leaves 400 by 100 for tiles, the same
// area as the "across" case, so tile 1 sits at 160, 120 wide.
TEST(TreemapView, TilesFillTheAreaInsideTheInset)
{
    TreemapView view;
    view.resize(416, 116);
    view.show();
    view.setNode(folder("/h", 100, sized({4, 3, 2, 1})));
    ASSERT_EQ(view.tiles().size(), 4u);
    EXPECT_EQ(view.tiles()[1].rect, QRectF(160, 0, 120, 100));
    // Points of the widget: 8 points of room, then the tiles.
    EXPECT_EQ(view.tileAt(QPointF(8 + 1, 8 + 1)), std::optional<std::size_t>(0));
    // x 173 is 165 into the area: inside tile 1, which runs from 160 to 280 and is drawn to 278.
    EXPECT_EQ(view.tileAt(QPointF(8 + 165, 50)), std::optional<std::size_t>(1));
    // 159 into the area falls between tile 0's drawn edge at 158 and tile 1's start at 160.
    EXPECT_FALSE(view.tileAt(QPointF(8 + 159, 50)).has_value()); // the 2-point gap
    // x 4 lies in the inset, outside every tile.
    EXPECT_FALSE(view.tileAt(QPointF(4, 50)).has_value());

    // Resizing lays the tiles out again: now taller than wide, they run down.
    view.resize(116, 416);
    EXPECT_EQ(view.tiles()[1].rect, QRectF(0, 160, 100, 120));
}

// Whether a pixel is part of a white label (not of a tile).
bool whiteAt(const QImage& image, int left, int top, int right, int bottom)
{
    // Bounds are inclusive and clamped to the image, so a label near an edge cannot read outside
    // it.
    for (int y = std::max(0, top); y <= std::min(image.height() - 1, bottom); ++y) {
        for (int x = std::max(0, left); x <= std::min(image.width() - 1, right); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Taken as white when every channel is over 200.
            if (pixel.red() > 200 && pixel.green() > 200 && pixel.blue() > 200)
                return true;
        }
    }
    return false;
}

TEST(TreemapView, EveryTileShowsItsLabelEvenASliver)
{
    // Tiles 300, 99 and 1 points wide: the last is too thin to draw, but
    // its labels still show, running past its place.
    TreemapView view;
    view.resize(416, 116);
    view.show();
    // A total of 400 over a 400-point area makes each point one unit of size, so the widths are
    // 300, 99 and 1.
    view.setNode(folder("/h", 400, sized({300, 99, 1})));
    const QImage picture = view.grab().toImage();
    // grab() may return more pixels than points on a high-density screen; points are multiplied by
    // this ratio to find pixels.
    const qreal ratio = picture.devicePixelRatio();
    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // Tile rectangles are in area coordinates; the inset turns them into the widget's points.
        const QRectF tile = view.tiles()[index].rect.translated(TreemapView::inset, TreemapView::inset);
        // The name's first letters, 5 points in from the tile's corner.
        EXPECT_TRUE(whiteAt(picture, int((tile.left() + 5) * ratio), int((tile.top() + 5) * ratio),
                            int((tile.left() + 20) * ratio), int((tile.top() + 18) * ratio)));
    }
    // Nothing white far from every label.
    EXPECT_FALSE(whiteAt(picture, int(100 * ratio), int(70 * ratio), int(250 * ratio), int(100 * ratio)));
}

TEST(TreemapView, APicturePaintedByManyThreadsIsTheSame)
{
    // Thousands of children, as a home folder's cache may have: the picture
    // is shared out between threads, and must come out as painted at once.
    std::vector<DiskNodePtr> children;
    qint64 total = 0;
    // Sizes start at 5 MiB, add one of 97 steps of 7,000,000 and, for the first 20, 4e9 more;
    // every fourth child is a folder with one child.
    for (int index = 0; index < 3000; ++index) {
        const qint64 size = 5'242'880 + qint64(index % 97) * 7'000'000 + (index < 20 ? qint64(4e9) : 0);
        children.push_back(index % 4 == 0
                               ? folder("/h/d" + std::to_string(index), size, {file("/h/x", 5'242'880)})
                               : file("/h/f" + std::to_string(index) + ".bin", size));
        total += size;
    }
    // Sorted largest first with ties in index order, so the input is the same on every run.
    std::stable_sort(children.begin(), children.end(),
                     [](const DiskNodePtr& a, const DiskNodePtr& b) { return a->size > b->size; });
    const DiskNodePtr node = folder("/h", total, children);
    // A wide and a tall shape, so both strip directions are painted.
    for (const QSize size : {QSize(900, 500), QSize(300, 700)}) {
        SCOPED_TRACE(size.width());
        TreemapView view;
        view.resize(size);
        view.show();
        view.setNode(node);
        // The first grab lays out and paints with the work shared out; the next paints in one
        // thread.
        const QImage shared = view.grab().toImage();
        view.setSharedPainting(false);
        const QImage single = view.grab().toImage();
        EXPECT_EQ(shared, single);
        // Painted again, with everything laid out already, it is still the same.
        view.setSharedPainting(true);
        EXPECT_EQ(view.grab().toImage(), single);
    }
}

TEST(TreemapView, ColoursByNameAndHelpText)
{
    // The same name gives the same colour on every call.
    EXPECT_EQ(TreemapView::colorIndex(QStringLiteral("Movies")), TreemapView::colorIndex(QStringLiteral("Movies")));
    // Every name, the empty one and non-ASCII ones included, maps into the palette's eight
    // entries, 0 to 7.
    for (const char* name : {"", "a", "Library", "node_modules", "año"}) {
        const int index = TreemapView::colorIndex(QString::fromUtf8(name));
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 8);
    }
    EXPECT_EQ(TreemapView::palette()[0], Color::hex(u"3A2563"));
    EXPECT_EQ(TreemapView::palette()[7], Color::hex(u"7C6AA8"));
    const DiskNodePtr node = file("/home/ana/Movies", 5'000'000'000);
    // The help text is the node's full path, an em dash, and its size as ByteFormatter writes it.
    EXPECT_EQ(TreemapView::helpText(*node),
              QStringLiteral("/home/ana/Movies — ") + ByteFormatter::string(5'000'000'000));
}

// An analysis that waits until the test lets it finish (or it is
// cancelled), and counts how many run at once.
class GatedAnalysis {
public:
    // Every run has been let go or cancelled by the end of a test; the
    // pool is drained before the gate goes.
    ~GatedAnalysis()
    {
        // Runs still inside the pool hold this object through the lambda below; waiting for the
        // pools first keeps the mutex and the map alive until they end, and processEvents then
        // delivers what they posted.
        waitForWorkPools();
        QCoreApplication::processEvents();
    }
    DiskMapModel::Analyze analyze()
    {
        // The lambda captures this, so the object must outlive every run it starts.
        return [this](const fs::path& folder, const ProgressCallback& progress,
                      const CancellationQuery& isCancelled) -> DiskNodePtr {
            // A report is sent before blocking, so the view has a phase and a path to show while
            // the run waits.
            if (progress) {
                ScanProgress report;
                report.phase = S::diskMapMeasuring(QString::fromStdString(folder.filename().string()));
                report.currentPath = QString::fromStdString(folder.string());
                progress(report);
            }
            std::unique_lock lock(m_mutex);
            // Runs are numbered from 1 in the order they start; release() uses the same numbers.
            const int run = ++m_started;
            ++m_running;
            m_mostAtOnce = std::max(m_mostAtOnce, m_running);
            m_changed.notify_all();
            // Polls every 2 ms because cancellation is only a query, with no notification to wait
            // on.
            while (!m_released.count(run) && !isCancelled())
                m_changed.wait_for(lock, std::chrono::milliseconds(2));
            // A run released and cancelled at once counts as cancelled as well.
            if (isCancelled())
                ++m_cancelled;
            --m_running;
            m_changed.notify_all();
            const auto found = m_released.find(run);
            // A released run returns the tree it was given; any other, such as a cancelled one,
            // returns a folder of size 1.
            return found == m_released.end() ? folderTree(folder, 1) : found->second;
        };
    }
    void release(int run, DiskNodePtr tree)
    {
        std::lock_guard lock(m_mutex);
        m_released[run] = std::move(tree);
        m_changed.notify_all();
    }
    int started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int running()
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }
    int cancelled()
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    int mostAtOnce()
    {
        std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }
    // A folder of the given size holding one file, /h/n0, of the same size.
    static DiskNodePtr folderTree(const fs::path& url, qint64 size) { return folder(url, size, sized({size})); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, DiskNodePtr> m_released;
    int m_started = 0;
    int m_running = 0;
    int m_cancelled = 0;
    int m_mostAtOnce = 0;
};

// Cancel clears the model at once, before the worker has noticed; the test then waits for the
// worker to end and checks its result is not used.
TEST(DiskMapModel, CancelRightAfterBuildLeavesNoMapAndDropsTheResult)
{
    GatedAnalysis analysis;
    auto model = DiskMapModel::make(analysis.analyze());
    model->build("/home/ana");
    EXPECT_TRUE(model->isBuilding());
    // cancel() returns the model to empty straight away, without waiting for the run.
    model->cancel();
    EXPECT_FALSE(model->isBuilding());
    EXPECT_EQ(model->root(), nullptr);
    EXPECT_TRUE(model->path().empty());
    // The run started, then noticed the flag and ended as cancelled.
    ASSERT_TRUE(spinUntil([&] { return analysis.started() == 1 && analysis.running() == 0; }));
    EXPECT_EQ(analysis.cancelled(), 1);
    // Waits, without asserting, for the job to drop its reference to the model, so any result it
    // posts has been handled before the checks below.
    spinUntil([&] { return model.use_count() == 1; });
    EXPECT_EQ(model->root(), nullptr);
    EXPECT_FALSE(model->isBuilding());
}

// Two runs are released in both orders; either way only the second's tree may land, and the
// first's progress must not overwrite the second's.
TEST(DiskMapModel, OnlyTheNewestRunsTreeIsKeptWhicheverEndsFirst)
{
    for (const bool newerEndsFirst : {true, false}) {
        SCOPED_TRACE(newerEndsFirst);
        GatedAnalysis analysis;
        auto model = DiskMapModel::make(analysis.analyze());
        model->build("/home/first");
        ASSERT_TRUE(spinUntil([&] { return analysis.started() == 1; }));
        // The first run's flag is kept before the second build replaces it.
        const std::shared_ptr<const ManagedAtomicFlag> firstFlag = model->cancelFlag();
        model->build("/home/second");
        // A new build raises the running one's cancel flag.
        EXPECT_TRUE(firstFlag->load());
        ASSERT_TRUE(spinUntil([&] { return analysis.started() == 2; }));
        const DiskNodePtr first = GatedAnalysis::folderTree("/home/first", 1);
        const DiskNodePtr second = GatedAnalysis::folderTree("/home/second", 2);
        // Releases the newer run first when newerEndsFirst, else the older.
        analysis.release(newerEndsFirst ? 2 : 1, newerEndsFirst ? second : first);
        analysis.release(newerEndsFirst ? 1 : 2, newerEndsFirst ? first : second);
        ASSERT_TRUE(spinUntil([&] { return model.use_count() == 1; }));
        ASSERT_NE(model->root(), nullptr);
        EXPECT_EQ(model->root()->url, fs::path("/home/second"));
        EXPECT_FALSE(model->isBuilding());
        // The last report shown is the second run's.
        EXPECT_EQ(model->progress().currentPath, QStringLiteral("/home/second"));
    }
}

// goTo keeps the path up to and including the given index, or none for nullopt; the cases run in
// order on the one model.
TEST(DiskMapModel, GoToAndCurrent)
{
    GatedAnalysis analysis;
    auto model = DiskMapModel::make(analysis.analyze());
    const DiskNodePtr c = folder("/h/a/b/c", 10, sized({10}));
    const DiskNodePtr b = folder("/h/a/b", 20, {c});
    const DiskNodePtr a = folder("/h/a", 30, {b});
    const DiskNodePtr root = folder("/h", 40, {a});
    model->build("/h");
    analysis.release(1, root);
    ASSERT_TRUE(spinUntil([&] { return model->root() != nullptr; }));
    EXPECT_EQ(model->current(), root);

    // kept is the path length after goTo: index 0 keeps 1, index 1 keeps 2, an index past the end
    // such as 5 on two keeps both, and nullopt empties it.
    struct Case {
        std::vector<DiskNodePtr> path;
        std::optional<int> index;
        std::size_t kept;
    } cases[] = {
        {{a, b, c}, 0, 1},
        {{a, b, c}, 1, 2},
        {{a, b}, 5, 2},
        {{a, b, c}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        model->setPath(c.path);
        model->goTo(c.index);
        ASSERT_EQ(model->path().size(), c.kept);
        // With an empty path the current node is the root; otherwise the last one kept.
        EXPECT_EQ(model->current(), c.kept == 0 ? root : c.path[c.kept - 1]);
    }
}

// A rebuild clears the map but keeps showing the previous run's report until the new run sends its
// own.
TEST(DiskMapModel, ARebuildShowsTheLastReportUntilTheNewOneArrives)
{
    GatedAnalysis analysis;
    auto model = DiskMapModel::make(analysis.analyze());
    model->build("/home/first");
    ASSERT_TRUE(spinUntil([&] { return model->progress().currentPath == QStringLiteral("/home/first"); }));
    analysis.release(1, GatedAnalysis::folderTree("/home/first", 1));
    ASSERT_TRUE(spinUntil([&] { return !model->isBuilding(); }));
    model->build("/home/second");
    EXPECT_EQ(model->progress().currentPath, QStringLiteral("/home/first"));
    EXPECT_EQ(model->root(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return model->progress().currentPath == QStringLiteral("/home/second"); }));
    // Cancelled so the gated run ends rather than waiting forever on a release.
    model->cancel();
}

// A tree handed over while the analysis still runs lands at once; what the
// analysis returns afterwards, and a second hand-over, are not used.
TEST(DiskMapModel, AHandedOverTreeLandsBeforeTheAnalysisReturns)
{
    // Shared with the job, which may outlive a failed assertion; opened
    // whichever way the test ends.
    struct Gate {
        // A gate the job blocks on until the test opens it.
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        void release()
        {
            {
                const std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    // Opens the gate when the test leaves, whichever way, so a job blocked on it can end.
    const auto openGate = qScopeGuard([gate] { gate->release(); });
    const DiskNodePtr handed = GatedAnalysis::folderTree("/home/ana", 1);
    // This form of the analyzer also gets a callback to hand the finished root over before it
    // returns.
    auto model = DiskMapModel::make([gate, handed](const fs::path& folder, const ProgressCallback&,
                                                   const CancellationQuery&,
                                                   const DiskMapAnalyzer::RootFinished& finished) -> DiskNodePtr {
        // Only this first hand-over is used; the one on the next line and the returned tree are
        // not.
        finished(handed);
        finished(GatedAnalysis::folderTree(folder, 3));
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->released; });
        return GatedAnalysis::folderTree(folder, 2);
    });
    int changes = 0;
    // Counts the model's changed signals, to show none come after the tree lands.
    QObject::connect(model.get(), &DiskMapModel::changed, [&] { ++changes; });
    model->build("/home/ana");
    ASSERT_TRUE(spinUntil([&] { return model->root() != nullptr; }));
    EXPECT_EQ(model->root(), handed);
    EXPECT_FALSE(model->isBuilding());
    // The job holds the analysis, not the model, so only the test holds the model while the job is
    // still blocked.
    EXPECT_EQ(model.use_count(), 1);
    // Taken here so any change caused by the job's end shows below.
    const int changesWhenLanded = changes;
    gate->release();
    // The gate is held by the test, its guard, the model's analysis and the
    // job's copy of that, which goes when the job ends.
    ASSERT_TRUE(spinUntil([&] { return gate.use_count() == 3; }));
    // Delivers whatever the ending job posted before the last checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->root(), handed);
    // The ending job caused no further change.
    EXPECT_EQ(changes, changesWhenLanded);
}

// /h of 1000 holds A (a 400 folder with folder A1 of 300 and file A2 of 100), file B of 300, and
// C, a 200 folder with no children kept.
class DiskMapViewTest : public ::testing::Test {
protected:
    DiskMapViewTest()
    {
        a1 = folder("/h/A/A1", 300, {file("/h/A/A1/x", 300)});
        a2 = file("/h/A/A2", 100);
        a = folder("/h/A", 400, {a1, a2});
        b = file("/h/B", 300);
        c = folder("/h/C", 200, {}); // its children were all too small
        tree = folder("/h", 1000, {a, b, c});
    }

    // Clicks the middle of a tile.
    static void clickTile(TreemapView* treemap, std::size_t index)
    {
        // The middle of the drawn rectangle, moved by the inset into widget points, so the click
        // lands on the tile and not in a gap.
        const QPointF at = TreemapView::drawnRect(treemap->tiles()[index]).center()
            + QPointF(TreemapView::inset, TreemapView::inset);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, treemap->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(treemap, &event);
        }
    }
    // Sends the press and the release directly, with no modifiers, so it works without the window
    // holding the keyboard.
    static void key(QWidget* target, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    // Nodes built in the constructor and shared by each test's released tree.
    DiskNodePtr a1, a2, a, b, c, tree;
    GatedAnalysis analysis;
};

TEST_F(DiskMapViewTest, ScanStopAndScanAgain)
{
    auto model = DiskMapModel::make(analysis.analyze());
    DiskMapView view(model, "/h");
    view.resize(900, 600);
    view.show();
    // Before any analysis, the placeholder and an Analyze button with a magnifying glass.
    EXPECT_EQ(view.body(), DiskMapView::Body::placeholder);
    EXPECT_EQ(view.headerButton()->text(), S::diskMapAnalyze());
    EXPECT_EQ(view.headerButton()->symbol(), QStringLiteral("magnifyingglass"));

    // Starting from the placeholder's own button; the header turns into a Stop button.
    view.placeholderButton()->click();
    EXPECT_EQ(view.body(), DiskMapView::Body::building);
    EXPECT_EQ(view.headerButton()->text(), S::actionStop());
    EXPECT_EQ(view.headerButton()->symbol(), QStringLiteral("stop.fill"));
    ASSERT_TRUE(spinUntil([&] { return !view.phaseText().isEmpty(); }));
    // The phase names the last component of the path, "h".
    EXPECT_EQ(view.phaseText(), S::diskMapMeasuring(QStringLiteral("h")));
    EXPECT_EQ(view.currentPathText(), QStringLiteral("/h"));

    // Stop on a first analysis: back to the placeholder.
    view.headerButton()->click();
    // Stopping the first analysis goes back to the placeholder, as no earlier map exists.
    EXPECT_EQ(view.body(), DiskMapView::Body::placeholder);
    EXPECT_EQ(view.headerButton()->text(), S::diskMapAnalyze());

    // This starts run number 2; run 1 was the one cancelled above.
    view.headerButton()->click();
    analysis.release(2, tree);
    ASSERT_TRUE(spinUntil([&] { return view.body() == DiskMapView::Body::map; }));
    EXPECT_EQ(view.headerButton()->text(), S::diskMapReanalyze());
    EXPECT_EQ(view.headerButton()->symbol(), QStringLiteral("arrow.clockwise"));
    EXPECT_EQ(view.currentSizeText(), ByteFormatter::string(1000));
    // Three tiles, for A, B and C.
    EXPECT_EQ(view.treemap()->tiles().size(), 3u);

    // Stopping a new analysis leaves no map either.
    view.headerButton()->click();
    // Re-analysing drops the shown map and returns to building.
    EXPECT_EQ(view.body(), DiskMapView::Body::building);
    view.headerButton()->click();
    // Stopping that run does not bring back the earlier map.
    EXPECT_EQ(view.body(), DiskMapView::Body::placeholder);
    EXPECT_EQ(view.headerButton()->text(), S::diskMapAnalyze());
}

TEST_F(DiskMapViewTest, DrillingAndTheBreadcrumb)
{
    auto model = DiskMapModel::make(analysis.analyze());
    DiskMapView view(model, "/h");
    view.resize(900, 600);
    view.show();
    view.headerButton()->click();
    analysis.release(1, tree);
    ASSERT_TRUE(spinUntil([&] { return view.body() == DiskMapView::Body::map; }));
    TreemapView* treemap = view.treemap();
    ASSERT_EQ(treemap->tiles().size(), 3u);
    ASSERT_EQ(view.crumbs().size(), 1u);

    // A file, and a folder none of whose children were kept, cannot be entered.
    clickTile(treemap, 1);
    // Tile 1 is B, a file, and tile 2 is C, a folder with no children kept; tiles follow the
    // children's order.
    clickTile(treemap, 2);
    EXPECT_TRUE(model->path().empty());

    clickTile(treemap, 0);
    ASSERT_EQ(model->path(), (std::vector<DiskNodePtr>{a}));
    EXPECT_EQ(treemap->node(), a);
    ASSERT_EQ(view.crumbs().size(), 2u);
    // Crumb 0 is the root; each folder entered adds one.
    EXPECT_EQ(static_cast<QAbstractButton*>(view.crumbs()[1])->text(), QStringLiteral("A"));
    EXPECT_EQ(view.currentSizeText(), ByteFormatter::string(400));

    clickTile(treemap, 0);
    ASSERT_EQ(model->path(), (std::vector<DiskNodePtr>{a, a1}));
    ASSERT_EQ(view.crumbs().size(), 3u);
    // The last crumb in ink, the ones before in lavender.
    EXPECT_EQ(view.crumbs()[2]->property("crumbColor").value<QColor>(), Brand::ink());
    EXPECT_EQ(view.crumbs()[1]->property("crumbColor").value<QColor>(), Brand::lavender());
    // The root crumb is gold.
    EXPECT_EQ(view.crumbs()[0]->property("crumbColor").value<QColor>(), Brand::gold());

    // Clicking a crumb cuts the path back to that folder.
    static_cast<QAbstractButton*>(view.crumbs()[1])->click();
    EXPECT_EQ(model->path(), (std::vector<DiskNodePtr>{a}));
    EXPECT_EQ(view.crumbs().size(), 2u);
    static_cast<QAbstractButton*>(view.crumbs()[0])->click();
    EXPECT_TRUE(model->path().empty());
    // Back at the root, the treemap shows the whole tree again.
    EXPECT_EQ(treemap->node(), tree);
}

TEST_F(DiskMapViewTest, TilesAreChosenAndEnteredWithTheKeyboard)
{
    auto model = DiskMapModel::make(analysis.analyze());
    DiskMapView view(model, "/h");
    view.resize(900, 600);
    view.show();
    view.headerButton()->click();
    analysis.release(1, tree);
    ASSERT_TRUE(spinUntil([&] { return view.body() == DiskMapView::Body::map; }));
    TreemapView* treemap = view.treemap();
    // The window must be active for setFocus to give the treemap the focus.
    QApplication::setActiveWindow(&view);
    treemap->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(treemap->hasFocus());
    // Taking the focus chooses the first tile.
    EXPECT_EQ(treemap->selectedIndex(), std::optional<std::size_t>(0));
    key(treemap, Qt::Key_Right);
    key(treemap, Qt::Key_Right);
    EXPECT_EQ(treemap->selectedIndex(), std::optional<std::size_t>(2));
    key(treemap, Qt::Key_Right);
    // Right stops at the last tile and does not wrap.
    EXPECT_EQ(treemap->selectedIndex(), std::optional<std::size_t>(2));
    // Tile 2 is C, which has no kept children to show, so Return does nothing.
    key(treemap, Qt::Key_Return); // a folder without kept children
    EXPECT_TRUE(model->path().empty());
    key(treemap, Qt::Key_Home);
    EXPECT_EQ(treemap->selectedIndex(), std::optional<std::size_t>(0));
    // A reader meets the tiles as a list whose focused entry is the chosen one.
    QAccessibleInterface* map = QAccessible::queryAccessibleInterface(treemap);
    ASSERT_NE(map, nullptr);
    // One accessible child per tile.
    EXPECT_EQ(map->childCount(), int(treemap->tiles().size()));
    ASSERT_NE(map->focusChild(), nullptr);
    // The focused child is named with the chosen tile's help text, here A's.
    EXPECT_EQ(map->focusChild()->text(QAccessible::Name), TreemapView::helpText(*a));
    key(treemap, Qt::Key_Return);
    EXPECT_EQ(model->path(), (std::vector<DiskNodePtr>{a}));
    // The keyboard stays on the treemap, on the first tile of the folder.
    EXPECT_TRUE(treemap->hasFocus());
    EXPECT_EQ(treemap->selectedIndex(), std::optional<std::size_t>(0));
    // Space enters a folder as Return does, here A1.
    key(treemap, Qt::Key_Space);
    EXPECT_EQ(model->path(), (std::vector<DiskNodePtr>{a, a1}));
    // The crumbs are pressed with Return as well.
    view.crumbs()[1]->setFocus(Qt::TabFocusReason);
    key(view.crumbs()[1], Qt::Key_Return);
    EXPECT_EQ(model->path(), (std::vector<DiskNodePtr>{a}));
    view.crumbs()[0]->setFocus(Qt::TabFocusReason);
    // Enter, from the keypad, works on a crumb as Return does.
    key(view.crumbs()[0], Qt::Key_Enter);
    EXPECT_TRUE(model->path().empty());
}

TEST_F(DiskMapViewTest, LeavingTheScreenStopsItsWalk)
{
    // Three visits, each starting a walk and leaving before it ends: never
    // more than one walk at a time, and each one stopped.
    std::vector<std::weak_ptr<DiskMapModel>> models;
    for (int visit = 0; visit < 3; ++visit) {
        // Each visit makes its own model and view; only weak pointers are kept, so the models can
        // go.
        auto model = DiskMapModel::make(analysis.analyze());
        models.push_back(model);
        auto* view = new DiskMapView(std::move(model), "/h");
        view->show();
        view->headerButton()->click();
        ASSERT_TRUE(spinUntil([&] { return analysis.started() == visit + 1; }));
        // Deleting the view cancels its walk; waiting until none runs keeps the next visit's walk
        // from overlapping it.
        delete view;
        ASSERT_TRUE(spinUntil([&] { return analysis.running() == 0; }));
    }
    EXPECT_EQ(analysis.mostAtOnce(), 1);
    // Each of the three walks ended cancelled.
    EXPECT_EQ(analysis.cancelled(), 3);
    // Each model goes once its walk has handed it back.
    EXPECT_TRUE(spinUntil([&] {
        // A model goes only once its walk has ended and let go of it.
        return std::all_of(models.begin(), models.end(), [](const auto& model) { return model.expired(); });
    }));
}

TEST(DiskMapRoute, EveryVisitHasANewModelAndLeavingStopsIt)
{
    test::ScopedDefaults defaults;
    // With the consent key set to 1 in the defaults, the detail shown for the disk map is a
    // DiskMapView.
    defaults->setInteger(AppConsent::versionKey, 1);
    // Stats that always report an empty SystemStats.
    StatsModel stats{[] { return SystemStats{}; }};
    ContentView window(stats, nullptr);
    window.setSelection(Screen::diskMap());
    auto* first = qobject_cast<DiskMapView*>(window.detail());
    ASSERT_NE(first, nullptr);
    // The first visit's flag, kept to see it raised once the view goes.
    const std::shared_ptr<const ManagedAtomicFlag> flag = first->model().cancelFlag();
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(first->body(), DiskMapView::Body::placeholder);

    window.setSelection(Screen::dashboard());
    // The old view is deleted later; flushing deferred deletes deletes it now, which raises its
    // flag.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(flag->load());

    window.setSelection(Screen::diskMap());
    auto* second = qobject_cast<DiskMapView*>(window.detail());
    ASSERT_NE(second, nullptr);
    // The second visit's model has a flag of its own.
    EXPECT_NE(second->model().cancelFlag(), flag);
    EXPECT_EQ(second->body(), DiskMapView::Body::placeholder);
}

} // namespace
} // namespace dravelyn

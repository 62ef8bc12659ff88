// Times the treemap of one folder with many kept children: showing the
// folder (the layout), its first paint (tiles and labels), a paint after a
// resize, and a repaint of the kept picture (what hovering or choosing a
// tile costs).
//
//   dravelyn-bench-treemap [CHILDREN] [RUNS] [WIDTH HEIGHT [PICTURE.png]]
//
// With PICTURE.png, the first paint's picture is written there too, so that
// two builds can be checked to paint the very same pixels.
//
// Children are 5 MiB to a few GB (most near the bottom, as in a home
// folder), one in five a folder with kept children of its own. Runs
// offscreen; prints the median and the slowest of each, in wall time and in
// the main thread's own CPU time (the second moves less with other load on
// the machine).

#include "DiskMapView.h"
#include "EventTiming.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

DiskNodePtr folderWithChildren(int count)
{
    std::mt19937_64 generator(7);
    std::lognormal_distribution<double> spread(0.0, 1.6);
    const DiskNodePtr inner = std::make_shared<const DiskNode>("/home/ana/x/y", QStringLiteral("y"), 6 << 20, false,
                                                               std::vector<DiskNodePtr>{});
    std::vector<DiskNodePtr> children;
    qint64 total = 0;
    for (int index = 0; index < count; ++index) {
        const qint64 size = qint64((5 << 20) * (1.0 + spread(generator)));
        const QString name = QStringLiteral("item-%1%2").arg(index, 5, 10, QLatin1Char('0'))
                                 .arg(index % 5 == 0 ? QString() : QStringLiteral(".bin"));
        const bool folder = index % 5 == 0;
        children.push_back(std::make_shared<const DiskNode>(
            fs::path("/home/ana/big") / name.toStdString(), name, size, folder,
            folder ? std::vector<DiskNodePtr>{inner} : std::vector<DiskNodePtr>{}));
        total += size;
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const DiskNodePtr& a, const DiskNodePtr& b) { return a->size > b->size; });
    return std::make_shared<const DiskNode>("/home/ana/big", QStringLiteral("big"), total, true, std::move(children));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;
    const int width = argc > 4 ? std::atoi(argv[3]) : 1000;
    const int height = argc > 4 ? std::atoi(argv[4]) : 640;

    const DiskNodePtr node = folderWithChildren(count);
    TreemapView view;
    view.resize(width, height);
    view.show();
    QApplication::processEvents();

    struct Timing {
        std::vector<double> wall, cpu;
    };
    Timing shown, first, resized, kept;
    QImage image(QSize(width + 8, height + 8) * view.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(view.devicePixelRatio());
    const auto paint = [&] { return bench::timed([&] { view.render(&image); }); };
    for (int run = 0; run < runs + 1; ++run) {
        view.resize(width, height);
        const auto show = bench::timed([&] { view.setNode(node); });
        const auto firstPaint = paint();
        view.resize(width + 8, height + 8);
        const auto afterResize = paint();
        const auto again = paint();
        if (run == 0) {
            if (argc > 5) {
                // The first paint again, as it was, for comparing builds.
                view.resize(width, height);
                view.setNode(node);
                QImage picture(QSize(width, height) * view.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
                picture.setDevicePixelRatio(view.devicePixelRatio());
                picture.fill(Qt::black);
                view.render(&picture);
                picture.save(QString::fromLocal8Bit(argv[5]));
            }
            continue; // the first run fills the glyph caches
        }
        for (auto [timing, value] : {std::pair{&shown, show}, std::pair{&first, firstPaint},
                                     std::pair{&resized, afterResize}, std::pair{&kept, again}}) {
            timing->wall.push_back(value.wall);
            timing->cpu.push_back(value.cpu);
        }
    }
    std::printf("treemap of %d children at %d x %d, %d runs, %zu tiles\n", count, width, height, runs,
                view.tiles().size());
    const auto line = [](const char* what, const Timing& timing) {
        std::printf("%-34s median %8.3f ms   slowest %8.3f ms   CPU median %8.3f ms\n", what, median(timing.wall),
                    *std::max_element(timing.wall.begin(), timing.wall.end()), median(timing.cpu));
    };
    line("showing the folder (setNode)", shown);
    line("first paint", first);
    line("paint after a resize", resized);
    line("repaint (hover, choosing a tile)", kept);
    return 0;
}

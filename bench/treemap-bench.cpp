// Times the treemap of one folder with many kept children: laying out and
// preparing the tiles when the folder is shown, and painting the whole
// treemap once (what a resize, a drill or an exposed window costs).
//
//   dravelyn-bench-treemap [CHILDREN] [RUNS] [WIDTH HEIGHT]
//
// Children are 5 MiB to a few GB (most near the bottom, as in a home
// folder), one in five a folder with kept children of its own. Runs
// offscreen; prints the median and the slowest paint.

#include "DiskMapView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

    std::vector<double> prepare, paint;
    QImage image(view.size() * view.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(view.devicePixelRatio());
    for (int run = 0; run < runs + 1; ++run) {
        QElapsedTimer timer;
        timer.start();
        view.setNode(node);
        const double prepared = timer.nsecsElapsed() / 1e6;
        image.fill(Qt::transparent);
        timer.restart();
        view.render(&image);
        const double painted = timer.nsecsElapsed() / 1e6;
        if (run == 0)
            continue; // the first run fills the glyph caches
        prepare.push_back(prepared);
        paint.push_back(painted);
    }
    std::printf("treemap of %d children at %d x %d, %d runs, %zu tiles\n", count, width, height, runs,
                view.tiles().size());
    std::printf("%-28s median %8.3f ms   slowest %8.3f ms\n", "layout and labels (setNode)", median(prepare),
                *std::max_element(prepare.begin(), prepare.end()));
    std::printf("%-28s median %8.3f ms   slowest %8.3f ms\n", "paint (whole treemap)", median(paint),
                *std::max_element(paint.begin(), paint.end()));
    return 0;
}

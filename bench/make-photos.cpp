// Makes the similar-images benchmark set: JPEG "photos" of 3000 × 2000
// pixels, some of them with near-duplicates (a resized, re-encoded or
// slightly brightened copy of an original), the same set for the same seed.
//
//   dravelyn-bench-make-photos DESTINATION [FILES] [SEED]
//
// DESTINATION must not exist yet. The photos go to DESTINATION/photos: about
// 70% originals and 30% copies, spread over a few folders. Each original is a random scene
// (a gradient sky, shapes, fine grain) so that the files decode like
// photographs of a few MB. DESTINATION/truth.tsv lists every file (relative
// to DESTINATION/photos) with the number of the original it shows and the
// kind of copy (-1 for an original), for checking the groups found.

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;

struct Job {
    int index = 0; // file number
    int original = 0; // the scene shown
    int copyKind = -1; // -1: the original itself
    std::uint64_t seed = 0;
    fs::path path;
};

// A random scene, the same for the same seed.
QImage scene(std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Drawn small and enlarged: the shapes stay soft, as in a photograph.
    QImage small(600, 400, QImage::Format_RGB32);
    QPainter painter(&small);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, uniform(0, 600), 400);
    sky.setColorAt(0, QColor(uniform(0, 255), uniform(0, 255), uniform(0, 255)));
    sky.setColorAt(1, QColor(uniform(0, 255), uniform(0, 255), uniform(0, 255)));
    painter.fillRect(small.rect(), sky);
    for (int i = uniform(6, 14); i > 0; --i) {
        const QPointF centre(uniform(-50, 650), uniform(-50, 450));
        const qreal radius = uniform(30, 220);
        QRadialGradient light(centre, radius);
        light.setColorAt(0, QColor(uniform(0, 255), uniform(0, 255), uniform(0, 255)));
        light.setColorAt(1, QColor(uniform(0, 255), uniform(0, 255), uniform(0, 255), uniform(60, 255)));
        painter.setBrush(light);
        painter.setPen(Qt::NoPen);
        if (uniform(0, 1))
            painter.drawEllipse(centre, radius, radius * uniform(40, 160) / 100.0);
        else
            painter.drawRect(QRectF(centre.x() - radius, centre.y() - radius / 2, radius * 1.5, radius));
    }
    painter.end();
    QImage image = small.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Fine grain, so that the file holds as much detail as a photograph.
    std::uint64_t state = seed | 1;
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const int grain = int(state & 31) - 16;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                           std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
    return image;
}

// The copies: 0 resized to half, 1 re-encoded at low quality, 2 brightened,
// 3 resized to 2400 × 1600 and brightened.
QImage copyOf(const QImage& original, int kind, int& quality)
{
    quality = 90;
    QImage copy = original;
    if (kind == 0)
        copy = original.scaled(kWidth / 2, kHeight / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (kind == 3)
        copy = original.scaled(2400, 1600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (kind == 1)
        quality = 60;
    if (kind == 2 || kind == 3) {
        copy = copy.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < copy.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
            for (int x = 0; x < copy.width(); ++x) {
                const QRgb p = line[x];
                line[x] = qRgb(std::min(qRed(p) + 10, 255), std::min(qGreen(p) + 10, 255),
                               std::min(qBlue(p) + 10, 255));
            }
        }
    }
    return copy;
}

bool write(const Job& job)
{
    const QImage original = scene(job.seed);
    int quality = 90;
    const QImage image = job.copyKind < 0 ? original : copyOf(original, job.copyKind, quality);
    QImageWriter writer(QString::fromStdString(job.path.string()), "jpeg");
    writer.setQuality(quality);
    return writer.write(image);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DESTINATION [FILES] [SEED]\n", argv[0]);
        return 2;
    }
    const fs::path destination = argv[1];
    const int files = argc > 2 ? std::max(2, std::atoi(argv[2])) : 2000;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240305;
    if (fs::exists(destination)) {
        std::fprintf(stderr, "%s exists already\n", destination.c_str());
        return 2;
    }
    const char* folders[] = {"Pictures/2023", "Pictures/2024/trip", "Downloads", "Desktop/sorted"};
    const fs::path photos = destination / "photos";
    for (const char* folder : folders)
        fs::create_directories(photos / folder);

    std::mt19937_64 random(seed);
    std::vector<Job> jobs;
    int originals = 0;
    for (int i = 0; i < files; ++i) {
        Job job;
        job.index = i;
        // The first few files are all originals, so that copies have something to copy.
        const bool copy = originals > 10 && std::uniform_int_distribution<int>(0, 99)(random) < 30;
        if (copy) {
            job.original = std::uniform_int_distribution<int>(0, originals - 1)(random);
            job.copyKind = std::uniform_int_distribution<int>(0, 3)(random);
        } else {
            job.original = originals++;
        }
        job.seed = seed * 1000003 + std::uint64_t(job.original);
        const char* folder = folders[std::uniform_int_distribution<int>(0, 3)(random)];
        char name[64];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        job.path = photos / folder / name;
        jobs.push_back(job);
    }

    const QList<bool> written =
        QtConcurrent::blockingMapped(QList<Job>(jobs.begin(), jobs.end()), [](const Job& job) { return write(job); });
    std::ofstream truth(destination / "truth.tsv");
    int failures = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        failures += written[qsizetype(i)] ? 0 : 1;
        truth << jobs[i].path.lexically_relative(photos).string() << '\t' << jobs[i].original << '\t'
              << jobs[i].copyKind << '\n';
    }
    std::printf("%d files (%d originals) in %s\n", files, originals, photos.c_str());
    return failures == 0 ? 0 : 1;
}

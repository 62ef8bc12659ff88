// Peak memory of one similar-images scan over pictures that declare sizes
// they do not hold: small progressive JPEG files whose headers claim 60000 ×
// 60000 and 20000 × 20000 pixels, and HEIC files that declare 64 × 64 over
// an 8192 × 8192 coded image, beside a few ordinary photos.
//
//   dravelyn-bench-hostile-pictures make DIR   writes the pictures into DIR
//   dravelyn-bench-hostile-pictures scan DIR   one scan; prints the groups,
//                                              wall time and peak memory
//
// Run the scan under /usr/bin/time -v for the kernel's own figure.

#include "DravelynCore/Scanning/SimilarImagesScanner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <libheif/heif.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// Writes raw bytes, used for the patched JPEG data that Qt's own image saving would never produce.
void writeBytes(const fs::path& path, const QByteArray& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

// Builds a deterministic RGB test image in which the seed shifts every channel, so images with
// different seeds differ. Each channel value wraps modulo 256. For example, x=3, y=2, seed=1 gives
// the colour (22, 11, 2).
QImage pattern(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) % 256, (y * 5 + seed) % 256, ((x ^ y) + seed) % 256));
    return image;
}

// Encodes a genuine 16 × 16 progressive JPEG, then rewrites the size in its progressive frame
// header (marker 0xFFC2), so readers see the claimed dimensions while the data holds only 256
// pixels. If no such marker is found, it returns empty bytes.
QByteArray progressiveJpegDeclaring(int width, int height, int seed)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(pattern(16, 16, seed));
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC2", 2));
    if (frame < 0)
        return {};
    // By the JPEG layout, the marker's 2 bytes are followed by a 2-byte length and a 1-byte
    // precision, then the height and width as big-endian 16-bit values. A claim of 60000 still
    // fits in 16 bits.
    bytes[frame + 5] = char((height >> 8) & 0xFF);
    bytes[frame + 6] = char(height & 0xFF);
    bytes[frame + 7] = char((width >> 8) & 0xFF);
    bytes[frame + 8] = char(width & 0xFF);
    return bytes;
}

// An 8192 × 8192 HEIC whose ispe then says 64 × 64.
bool writeLyingHeic(const fs::path& path)
{
    constexpr int side = 8192;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    // Each step is chained through ok, so once one call fails every later libheif call is skipped.
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_image_create(side, side, heif_colorspace_YCbCr, heif_chroma_420, &image).code == heif_error_Ok;
    for (heif_channel channel : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
        // In 4:2:0 chroma, each chroma plane has half the luma side (4096 here).
        const int extent = channel == heif_channel_Y ? side : side / 2;
        ok = ok && heif_image_add_plane(image, channel, extent, extent, 8).code == heif_error_Ok;
        if (ok) {
            int stride = 0;
            uint8_t* plane = heif_image_get_plane(image, channel, &stride);
            // The stride can exceed the row width, so the whole stride × rows buffer is filled
            // with mid-grey.
            std::memset(plane, 128, std::size_t(stride) * std::size_t(extent));
        }
    }
    if (ok) {
        // The image is flat grey, so the fastest preset and a low quality keep encoding 8192 ×
        // 8192 pixels short.
        heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
        heif_encoder_set_lossy_quality(encoder, 10);
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok
            && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    }
    // These are released on both the success and failure paths, and the context is freed last.
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    if (!ok)
        return false;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // The first "ispe" is taken as the box type. Eight bytes on, past the type and the
    // version/flags word, come the width and height as big-endian 32-bit values.
    const qsizetype at = bytes.indexOf("ispe");
    if (at < 0)
        return false;
    const char declared[8] = {0, 0, 0, 64, 0, 0, 0, 64};
    std::memcpy(bytes.data() + at + 8, declared, 8);
    // The patched bytes keep the file's length, so writing them back from the start replaces the
    // file without truncating it.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

int make(const fs::path& dir)
{
    fs::create_directories(dir);
    for (int i = 0; i < 8; ++i) {
        writeBytes(dir / ("claims-60000-" + std::to_string(i) + ".jpg"), progressiveJpegDeclaring(60000, 60000, i));
        writeBytes(dir / ("claims-20000-" + std::to_string(i) + ".jpg"), progressiveJpegDeclaring(20000, 20000, i));
        pattern(1600, 1200, i).save(QString::fromStdString((dir / ("photo-" + std::to_string(i) + ".jpg")).string()),
                                   "jpeg", 90);
    }
    // Without a HEIC file the JPEGs and photos are still kept, and the run still exits with 0.
    if (!writeLyingHeic(dir / "lying-0.heic")) {
        std::fprintf(stderr, "no HEVC encoder: the HEIC files are left out\n");
        return 0;
    }
    for (int i = 1; i < 4; ++i)
        fs::copy_file(dir / "lying-0.heic", dir / ("lying-" + std::to_string(i) + ".heic"),
                      fs::copy_options::overwrite_existing);
    return 0;
}

int scan(const fs::path& dir)
{
    // The scan passes an empty first argument and a cancel check that never asks it to stop.
    const SimilarImagesScanner scanner(std::vector<fs::path>{dir}, 10, 0);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<CleanableItem> items = scanner.scan({}, [] { return false; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    // On Linux, ru_maxrss is the peak resident size in kilobytes, hence the division by 1024 to
    // get MiB.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("items %zu  wall %.2f s  peak RSS %.1f MiB\n", items.size(), seconds, double(usage.ru_maxrss) / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "scan") != 0)) {
        std::fprintf(stderr, "usage: %s make|scan DIR\n", argv[0]);
        return 2;
    }
    // libheif is initialised before either mode runs, since both making and scanning may use it.
    heif_init(nullptr);
    return std::strcmp(argv[1], "make") == 0 ? make(argv[2]) : scan(argv[2]);
}

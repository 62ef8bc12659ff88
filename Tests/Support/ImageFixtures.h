#pragma once
// Pictures made inside the tests: grey patterns, files in the usual formats,
// JPEG files that record an orientation, and HEIF files through libheif.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <libheif/heif.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <string>

#include "DravelynPlatform/PathText.h"

namespace dravelyn::test {

// A picture whose pixel (x, y) has the grey level grey(x, y).
inline QImage greyImage(int width, int height, const std::function<int(int, int)>& grey)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int level = grey(x, y);
            image.setPixel(x, y, qRgb(level, level, level));
        }
    return image;
}

// Writes the picture in the format the name's extension says (JPEG at the
// given quality), creating missing parent folders.
inline bool writeImage(const std::filesystem::path& path, const QImage& image, int quality = 100)
{
    std::filesystem::create_directories(path.parent_path());
    QImageWriter writer(pathToText(path));
    writer.setQuality(quality);
    return writer.write(image);
}

// The EXIF orientation values: 1 upright, 6 to be turned a quarter clockwise
// for display, 8 a quarter anticlockwise, 3 half a turn.
inline QByteArray exifOrientationSegment(int orientation)
{
    // APP1 "Exif\0\0", a big-endian TIFF header and one IFD with one entry:
    // tag 0x0112 (Orientation), type SHORT, count 1, the value.
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    tiff += char(0);
    tiff += char(orientation);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char((length >> 8) & 0xFF);
    segment += char(length & 0xFF);
    return segment + payload;
}

// A JPEG of `stored` (the pixels as kept in the file) that tells viewers to
// turn it by `orientation` for display.
inline bool writeJpegWithOrientation(const std::filesystem::path& path, const QImage& stored, int orientation)
{
    if (!writeImage(path, stored))
        return false;
    QFile file(pathToText(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    if (!bytes.startsWith("\xFF\xD8"))
        return false;
    bytes.insert(2, exifOrientationSegment(orientation));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// Writes `image` as HEIC (HEVC) through libheif, recording `orientation`
// (a heif_orientation value, 1 = as stored) for display. False when no HEVC
// encoder is available or writing fails.
inline bool writeHeic(const std::filesystem::path& path, const QImage& image, int orientation = 1)
{
    std::filesystem::create_directories(path.parent_path());
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* heifImage = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    ok = ok
        && heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &heifImage)
                .code
            == heif_error_Ok;
    ok = ok && heif_image_add_plane(heifImage, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code
            == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(heifImage, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            memcpy(plane + y * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
        heif_encoder_set_lossy_quality(encoder, 95);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = heif_orientation(orientation);
        ok = heif_context_encode_image(context, heifImage, encoder, options, nullptr).code == heif_error_Ok;
        heif_encoding_options_free(options);
    }
    ok = ok && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    if (heifImage)
        heif_image_release(heifImage);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

// A small progressive JPEG whose frame header declares `declared` instead of
// its real 16 × 16 pixels: a decoder sizes its buffers by the header.
inline QByteArray progressiveJpegDeclaring(const QSize& declared)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(greyImage(16, 16, [](int x, int y) { return (x * 16 + y) % 256; }));
    // SOF2: FF C2, length, precision, height, width.
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC2", 2));
    if (frame < 0 || frame + 9 > bytes.size())
        return {};
    bytes[frame + 5] = char((declared.height() >> 8) & 0xFF);
    bytes[frame + 6] = char(declared.height() & 0xFF);
    bytes[frame + 7] = char((declared.width() >> 8) & 0xFF);
    bytes[frame + 8] = char(declared.width() & 0xFF);
    return bytes;
}

// Rewrites the first `ispe` (declared image size) property of a HEIF file.
inline bool patchHeifDeclaredSize(const std::filesystem::path& path, quint32 width, quint32 height)
{
    QFile file(pathToText(path));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // "ispe", version and flags, then width and height.
    const qsizetype at = bytes.indexOf("ispe");
    if (at < 0 || at + 16 > bytes.size())
        return false;
    for (int i = 0; i < 4; ++i) {
        bytes[at + 8 + i] = char((width >> (24 - 8 * i)) & 0xFF);
        bytes[at + 12 + i] = char((height >> (24 - 8 * i)) & 0xFF);
    }
    return file.seek(0) && file.write(bytes) == bytes.size();
}

} // namespace dravelyn::test

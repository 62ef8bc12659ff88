/*
 * Opens a picture as a regular file, looks at its first bytes to tell HEIF from everything else,
 * and hands the descriptor to libheif or to QImageReader. Both paths refuse a picture whose
 * declared width × height passes `Limits::maxPixels` before decoding it, and both end in
 * `reduced()`, which brings the longer side down to the size asked for. libheif is reached only
 * through the pointer table that `heif()` fills once with dlopen, and it reads through the
 * `HeifSource` callbacks. Every read uses pread, so the descriptor's own offset stays at 0 for
 * QImageReader. That one table is the only state shared between threads.
 */
#include "DravelynPlatform/ImageThumbnail.h"

#include "DravelynPlatform/HeifLayout.h"
#include "DravelynPlatform/ReadOnlyFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QFile>
#include <QImageReader>

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn::ImageThumbnail {

namespace {

// The size whose longer side is maxSide, proportions kept; sizes that are
// small enough already stay as they are.
QSize reducedSize(const QSize& size, int maxSide)
{
    // Example: 4000×3000 with maxSide 256 gives scale 0.064, so 256×192, and 3000×4000 gives
    // 192×256. A square gets maxSide on both sides because the width test is >= and the height
    // test is >. max(1, …) keeps a thin side from rounding to 0, so 10000×1 becomes 256×1. maxSide
    // <= 0 returns the size unchanged, which is why load() refuses such a request.
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxSide || maxSide <= 0)
        return size;
    const double scale = double(maxSide) / double(longer);
    const int width = size.width() >= size.height() ? maxSide : std::max(1, int(std::lround(size.width() * scale)));
    const int height =
        size.height() > size.width() ? maxSide : std::max(1, int(std::lround(size.height() * scale)));
    return QSize(width, height);
}

// When no reduction is needed the same image comes back, sharing its pixels; loadHeif relies on
// this to tell when it must still copy libheif's buffer.
QImage reduced(const QImage& image, int maxSide)
{
    const QSize target = reducedSize(image.size(), maxSide);
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// --- HEIF through libheif ---------------------------------------------------

// libheif's own bound on either side of an image; its default.
constexpr qint64 maxHeifSide = 32768;

// libheif is opened at the first HEIF picture, not when the program starts:
// it brings the H.265 and AV1 codecs with it, whose loading and relocation
// would otherwise come before every first window. Without the library (or
// with one that lacks a function) no file counts as HEIF.
#define DRAVELYN_HEIF_FUNCTIONS(X)                                                                                \
    X(heif_init)                                                                                                  \
    X(heif_check_filetype)                                                                                        \
    X(heif_context_alloc)                                                                                         \
    X(heif_context_free)                                                                                          \
    X(heif_context_set_maximum_image_size_limit)                                                                  \
    X(heif_context_set_max_decoding_threads)                                                                      \
    X(heif_context_read_from_reader)                                                                              \
    X(heif_context_get_primary_image_handle)                                                                      \
    X(heif_image_handle_get_width)                                                                                \
    X(heif_image_handle_get_height)                                                                               \
    X(heif_image_handle_has_alpha_channel)                                                                        \
    X(heif_image_handle_release)                                                                                  \
    X(heif_decoding_options_alloc)                                                                                \
    X(heif_decoding_options_free)                                                                                 \
    X(heif_decode_image)                                                                                          \
    X(heif_image_get_plane_readonly)                                                                              \
    X(heif_image_get_width)                                                                                       \
    X(heif_image_get_height)                                                                                      \
    X(heif_image_release)

// One pointer per name in DRAVELYN_HEIF_FUNCTIONS, each typed from libheif's own header
// declaration through decltype, so every call through it is checked against the headers; all start
// null.
struct HeifApi {
#define DRAVELYN_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    DRAVELYN_HEIF_FUNCTIONS(DRAVELYN_HEIF_POINTER)
#undef DRAVELYN_HEIF_POINTER
};

// The library's functions, or null; opened and initialised once.
const HeifApi* heif()
{
    // Built on the first call only; later calls from any thread get the same pointer. A failed
    // dlopen or any missing symbol leaves it null for the rest of the run, so loading is not
    // retried. No dlclose is made, since the resolved pointers point into the library.
    static const HeifApi* const api = []() -> const HeifApi* {
        // The run-time name of libheif 1.x, the version the headers are.
        void* library = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        // Static so the pointers outlive the lambda; it is handed out only when every symbol
        // resolved.
        static HeifApi loaded;
        bool complete = true;
#define DRAVELYN_HEIF_RESOLVE(name)                                                                               \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                  \
    complete = complete && loaded.name != nullptr;
        DRAVELYN_HEIF_FUNCTIONS(DRAVELYN_HEIF_RESOLVE)
#undef DRAVELYN_HEIF_RESOLVE
        if (!complete)
            return nullptr;
        // Runs once, before any other libheif call, because every caller reaches libheif through
        // this cached table.
        loaded.heif_init(nullptr);
        return &loaded;
    }();
    return api;
}

// libheif reads the open descriptor through these, at explicit offsets.
struct HeifSource {
    int fd = -1;
    // The file's length from one fstat: seeks past it fail, and heifWaitForSize treats it as the
    // end, since the file is not expected to grow while it is read.
    int64_t size = 0;
    int64_t position = 0;
};

int64_t heifPosition(void* userdata)
{
    return static_cast<HeifSource*>(userdata)->position;
}

// Delivers exactly `size` bytes or fails. EINTR is retried; an error or end of file returns 1,
// libheif's failure value. Example: asking for 100 bytes 40 bytes before the end reads 40, then
// pread returns 0 and the call fails. Reading at the tracked position leaves the descriptor's own
// offset alone.
int heifRead(void* data, size_t size, void* userdata)
{
    HeifSource* source = static_cast<HeifSource*>(userdata);
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(source->fd, out + done, size - done, off_t(source->position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        done += size_t(n);
        source->position += n;
    }
    return 0;
}

// Positions 0 through size are accepted, so a seek to exactly the end succeeds and one byte past
// it fails.
int heifSeek(int64_t position, void* userdata)
{
    HeifSource* source = static_cast<HeifSource*>(userdata);
    if (position < 0 || position > source->size)
        return 1;
    source->position = position;
    return 0;
}

// The whole file counts as present from the start: any target up to the fstat size is reached,
// anything beyond lies past the end.
heif_reader_grow_status heifWaitForSize(int64_t target, void* userdata)
{
    return target <= static_cast<HeifSource*>(userdata)->size ? heif_reader_grow_status_size_reached
                                                               : heif_reader_grow_status_size_beyond_eof;
}

// The deleters call heif() again. They are only constructed after loadHeif holds a non-null table,
// and heif() keeps returning that same table.
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif()->heif_context_free(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif()->heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif()->heif_image_release(image); }
};
struct HeifOptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif()->heif_decoding_options_free(options); }
};

// Up to 64 bytes are read from offset 0 with pread. A file shorter than 12 bytes is turned down
// before heif() is reached, so it never loads libheif. Only a verdict of a supported HEIF file
// counts; a file libheif recognises but cannot decode goes to QImageReader.
bool isHeif(int fd)
{
    uint8_t head[64];
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    return n >= 12 && heif() != nullptr && heif()->heif_check_filetype(head, int(n)) == heif_filetype_yes_supported;
}

// The decode is guarded by three size checks against limits.maxPixels: the layout check on the raw
// file, the handle's declared width × height, and the decoded plane's size. Each product is taken
// in qint64, so sides such as 50000 × 50000 (2.5 billion) cannot overflow int. Any libheif error
// gives no image.
std::optional<QImage> loadHeif(int fd, int maxSide, const Limits& limits)
{
    const HeifApi* const api = heif();
    if (api == nullptr)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    HeifSource source{fd, int64_t(st.st_size), 0};
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = heifPosition;
    reader.read = heifRead;
    reader.seek = heifSeek;
    reader.wait_for_file_size = heifWaitForSize;

    // The file's own account of its sizes is checked before libheif reads
    // it: libheif trusts `ispe`, its decoder the coded stream.
    if (!HeifLayout::fitsWithin(fd, limits.maxPixels))
        return std::nullopt;
    std::unique_ptr<heif_context, HeifContextDeleter> context(api->heif_context_alloc());
    if (!context)
        return std::nullopt;
    // The per-side limit given to libheif is the smaller of the pixel cap and 32768; with the
    // default cap of 100,000,000 that is 32768.
    api->heif_context_set_maximum_image_size_limit(context.get(), int(std::min<qint64>(limits.maxPixels, maxHeifSide)));
    // Images are decoded side by side on the pool already: no threads of libheif's own.
    api->heif_context_set_max_decoding_threads(context.get(), 0);
    if (api->heif_context_read_from_reader(context.get(), &reader, &source, nullptr).code != heif_error_Ok)
        return std::nullopt;

    heif_image_handle* rawHandle = nullptr;
    if (api->heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    const qint64 width = api->heif_image_handle_get_width(handle.get());
    const qint64 height = api->heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width * height > limits.maxPixels)
        return std::nullopt;

    const bool alpha = api->heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, HeifOptionsDeleter> options(api->heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    // Applying the file's transformations gives the recorded orientation, as auto-transform does
    // on the QImageReader path. HDR is narrowed to 8 bits per channel to fit the 8-bit QImage
    // formats below.
    options->ignore_transformations = 0; // rotation and mirroring applied
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    // The chroma asked for fixes the plane's layout. Interleaved RGBA is 4 bytes a pixel and
    // matches Format_RGBA8888; interleaved RGB is 3 and matches Format_RGB888.
    if (api->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
            .code
        != heif_error_Ok
        || !rawImage)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);

    int stride = 0;
    const uint8_t* plane = api->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int decodedWidth = api->heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decodedHeight = api->heif_image_get_height(image.get(), heif_channel_interleaved);
    // The decoded size is checked again rather than trusting the handle's, because the view below
    // is built from these numbers and the stride.
    if (!plane || decodedWidth <= 0 || decodedHeight <= 0 || stride <= 0
        || qint64(decodedWidth) * decodedHeight > limits.maxPixels)
        return std::nullopt;
    // A view of libheif's buffer; reduced() or copy() makes the image its own.
    const QImage view(plane, decodedWidth, decodedHeight, stride,
                      alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QImage result = reduced(view, maxSide);
    // When reduced() needed no scaling, result still shares libheif's plane, which is released
    // when `image` goes out of scope at return; the deep copy gives the result pixels of its own.
    if (result.constBits() == view.constBits())
        result = view.copy();
    if (result.isNull())
        return std::nullopt;
    return result;
}

// --- Everything else through QImageReader ----------------------------------

std::optional<QImage> loadWithReader(int fd, int maxSide, const Limits& limits)
{
    // QFile wraps the descriptor without closing it, because load() still holds it.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return std::nullopt;
    QImageReader reader(&file);
    // The limit is given in MiB, as Qt's setAllocationLimit takes it; a decode that needs more
    // fails in read().
    reader.setAllocationLimit(limits.allocationMiB);
    reader.setAutoTransform(true);
    // The header alone: nothing is decoded yet.
    const QSize size = reader.size();
    // An invalid or empty size means the header declared none, and the picture is refused, as is
    // one over the pixel cap, all before read() allocates anything.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > limits.maxPixels)
        return std::nullopt;
    // The decoder is asked for the reduced size directly; formats that honour it never build the
    // full picture.
    reader.setScaledSize(reducedSize(size, maxSide));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // Formats that cannot decode at a reduced size arrive whole.
    return reduced(image, maxSide);
}

} // namespace

// maxPixelSize <= 0 is refused because reducedSize() would take it as no limit and decode at full
// size. The descriptor stays in `file` until the chosen decoder is done, and neither decoder path
// closes it.
std::optional<QImage> load(const std::filesystem::path& path, int maxPixelSize, const Limits& limits)
{
    if (maxPixelSize <= 0)
        return std::nullopt;
    const UniqueFd file(openRegularFileForReading(path));
    if (!file.valid())
        return std::nullopt;
    // HEIF is told apart by content only, never by the file name.
    if (isHeif(file.get()))
        return loadHeif(file.get(), maxPixelSize, limits);
    return loadWithReader(file.get(), maxPixelSize, limits);
}

} // namespace dravelyn::ImageThumbnail

#pragma once
// The small square picture of a file in the result lists: its thumbnail when
// the row asks for one and the picture can be decoded, else the file's icon.
//
// Icons are chosen from the file's name alone (QMimeDatabase by extension,
// then the desktop's icon theme, then our own bundled symbols), so drawing
// one never touches the file. Thumbnails are decoded by ImageThumbnail on a
// small pool of our own (so that they never hold up a scan on the shared
// pool), regular files only, into a cache bounded in bytes; requests that
// wait longest are dropped first when rows scroll by faster than pictures
// decode. A picture is looked up by the path being drawn every time it is
// drawn, so a row that now shows another file never shows the previous
// file's thumbnail: it shows the icon until its own thumbnail is ready.
//
// Main thread only; the decoder runs on the cache's pool and its result comes
// back through the event loop (thumbnailReady).

#include <QByteArray>
#include <QCache>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace dravelyn {

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // Decodes a picture with its longer side at most maxPixelSize; absent
    // when it cannot. Called on the cache's pool.
    using Decoder = std::function<std::optional<QImage>(const std::filesystem::path&, int maxPixelSize)>;

    // Pictures kept, in bytes of pixels, and requests waiting to start.
    static constexpr qint64 maxCacheBytes = qint64(48) << 20;
    static constexpr int maxPending = 96;
    static constexpr int threads = 2;

    // The default decoder is ImageThumbnail::load.
    explicit ThumbnailCache(Decoder decoder = {}, QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The cache the application's lists share, made on first use and owned
    // by the application object.
    static ThumbnailCache& shared();

    // The square thumbnail (pixelSide × pixelSide, filled and cropped) of the
    // file, when it has been decoded. Otherwise asks for it, once, and
    // returns nothing; thumbnailReady tells when it is there.
    std::optional<QImage> thumbnail(const std::filesystem::path& path, int pixelSide);
    // The same without asking for anything.
    std::optional<QImage> cached(const std::filesystem::path& path, int pixelSide) const;
    // Whether decoding the file at this size failed (it is not tried again).
    bool failed(const std::filesystem::path& path, int pixelSide) const;

    // Requests not started yet.
    int pendingCount() const { return int(m_pending.size()); }
    // Decodes running now.
    int runningCount() const { return int(m_running.size()); }

    // Forgets every picture, failure and waiting request.
    void clear();

signals:
    // A thumbnail (or a failure) of this file is known now.
    void thumbnailReady(const std::filesystem::path& path);

private:
    struct Request {
        QByteArray key;
        std::filesystem::path path;
        int pixelSide;
    };
    static QByteArray keyOf(const std::filesystem::path& path, int pixelSide);
    void startWaiting();
    void finished(const QByteArray& key, const std::filesystem::path& path, std::optional<QImage> image);

    Decoder m_decoder;
    QThreadPool m_pool;
    QCache<QByteArray, QImage> m_cache;
    QSet<QByteArray> m_failed;
    QSet<QByteArray> m_running;
    std::deque<Request> m_pending; // newest at the front
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
};

// One file's picture at a given side in points.
struct RowIcon {
    std::filesystem::path url;
    bool preferThumbnail = false;
    qreal size = 26;
    // Whether the file is a folder (chooses the icon); the caller knows it.
    bool isDirectory = false;

    static constexpr qreal cornerRadius = 5;

    // What is drawn now: the thumbnail when there is one, else the icon.
    struct Picture {
        std::optional<QImage> thumbnail;
        QIcon icon;
    };
    // Asks the cache for the thumbnail when the row prefers one.
    Picture picture(ThumbnailCache& cache, qreal devicePixelRatio) const;

    // Draws the picture in the square at topLeft: a thumbnail fills it
    // (cropped), an icon fits inside it; corners rounded.
    void paint(QPainter& painter, const QPointF& topLeft, ThumbnailCache& cache) const;

    // The file's icon by type, from its name (and whether it is a folder).
    static QIcon fileIcon(const std::filesystem::path& path, bool isDirectory);
    // The thumbnail's side in pixels for a side in points.
    static int pixelSide(qreal size, qreal devicePixelRatio);
};

} // namespace dravelyn

#include "RowIcon.h"

#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynPlatform/ImageThumbnail.h"
#include "DravelynPlatform/PathText.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace dravelyn {

namespace {

// A picture reduced so that its shorter side is `side`, then cut to the
// centred square: what a thumbnail that fills its square shows.
QImage squareCrop(const QImage& image, int side)
{
    if (image.isNull() || side <= 0)
        return {};
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int x = std::max(0, (scaled.width() - side) / 2);
    const int y = std::max(0, (scaled.height() - side) / 2);
    return scaled.copy(x, y, side, side).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Failures remembered at most; past it they are forgotten all at once.
constexpr qsizetype kMaxFailures = 4096;

} // namespace

// ---------------------------------------------------------------------------
// ThumbnailCache

ThumbnailCache::ThumbnailCache(Decoder decoder, QObject* parent)
    : QObject(parent), m_decoder(std::move(decoder)), m_cache(maxCacheBytes)
{
    if (!m_decoder)
        m_decoder = [](const std::filesystem::path& path, int maxPixelSize) {
            return ImageThumbnail::load(path, maxPixelSize);
        };
    m_pool.setMaxThreadCount(threads);
    // Idle threads end soon: thumbnails come in bursts while a list scrolls.
    m_pool.setExpiryTimeout(5000);
}

ThumbnailCache::~ThumbnailCache()
{
    m_closing->store(true);
    m_pending.clear();
    m_pool.clear();
    m_pool.waitForDone();
}

ThumbnailCache& ThumbnailCache::shared()
{
    static QPointer<ThumbnailCache> instance;
    if (!instance) {
        instance = new ThumbnailCache({}, QCoreApplication::instance());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // Nothing new starts once the application is leaving.
            connect(app, &QCoreApplication::aboutToQuit, instance.data(), [cache = instance.data()] {
                cache->m_closing->store(true);
                cache->m_pending.clear();
            });
        }
    }
    return *instance;
}

QByteArray ThumbnailCache::keyOf(const std::filesystem::path& path, int pixelSide)
{
    // The path's exact bytes: two names that show alike are still two files.
    QByteArray key = QByteArray::number(pixelSide);
    key += ':';
    key += QByteArray(path.native().data(), qsizetype(path.native().size()));
    return key;
}

std::optional<QImage> ThumbnailCache::cached(const std::filesystem::path& path, int pixelSide) const
{
    if (const QImage* image = m_cache.object(keyOf(path, pixelSide)))
        return *image;
    return std::nullopt;
}

bool ThumbnailCache::failed(const std::filesystem::path& path, int pixelSide) const
{
    return m_failed.contains(keyOf(path, pixelSide));
}

std::optional<QImage> ThumbnailCache::thumbnail(const std::filesystem::path& path, int pixelSide)
{
    if (pixelSide <= 0)
        return std::nullopt;
    const QByteArray key = keyOf(path, pixelSide);
    if (const QImage* image = m_cache.object(key))
        return *image;
    if (m_failed.contains(key) || m_running.contains(key) || m_closing->load())
        return std::nullopt;
    // The newest request goes first: it is the row on screen now. One asked
    // for again moves to the front.
    const auto waiting = std::find_if(m_pending.begin(), m_pending.end(),
                                      [&](const Request& request) { return request.key == key; });
    if (waiting != m_pending.end())
        m_pending.erase(waiting);
    m_pending.push_front(Request{key, path, pixelSide});
    while (int(m_pending.size()) > maxPending)
        m_pending.pop_back();
    startWaiting();
    return std::nullopt;
}

void ThumbnailCache::startWaiting()
{
    while (!m_pending.empty() && int(m_running.size()) < threads && !m_closing->load()) {
        Request request = std::move(m_pending.front());
        m_pending.pop_front();
        m_running.insert(request.key);
        m_pool.start([this, request, decoder = m_decoder, closing = m_closing] {
            std::optional<QImage> image;
            if (!closing->load()) {
                try {
                    // Decoded a little larger than the square, so that a
                    // long picture still fills it when cut.
                    if (std::optional<QImage> decoded = decoder(request.path, request.pixelSide * 2))
                        image = squareCrop(*decoded, request.pixelSide);
                } catch (...) {
                    image.reset();
                }
            }
            if (image && image->isNull())
                image.reset();
            // The destructor waits for this job, so `this` is alive here;
            // the queued call is dropped if the cache is gone by then.
            QMetaObject::invokeMethod(
                this, [this, key = request.key, path = request.path, image = std::move(image)]() mutable {
                    finished(key, path, std::move(image));
                },
                Qt::QueuedConnection);
        });
    }
}

void ThumbnailCache::finished(const QByteArray& key, const std::filesystem::path& path, std::optional<QImage> image)
{
    m_running.remove(key);
    if (image) {
        const qsizetype cost = std::max<qsizetype>(1, image->sizeInBytes());
        m_cache.insert(key, new QImage(std::move(*image)), cost);
    } else {
        if (m_failed.size() >= kMaxFailures)
            m_failed.clear();
        m_failed.insert(key);
    }
    startWaiting();
    emit thumbnailReady(path);
}

void ThumbnailCache::clear()
{
    m_pending.clear();
    m_cache.clear();
    m_failed.clear();
}

// ---------------------------------------------------------------------------
// RowIcon

int RowIcon::pixelSide(qreal size, qreal devicePixelRatio)
{
    return std::max(1, int(std::ceil(size * std::max<qreal>(1, devicePixelRatio))));
}

QIcon RowIcon::fileIcon(const std::filesystem::path& path, bool isDirectory)
{
    // Icons by type name; a theme lookup is not free, and a list asks for the
    // same few types over and over.
    static QHash<QString, QIcon> byType;
    static const QMimeDatabase database;

    QString typeName;
    QStringList themeNames;
    QString fallback;
    if (isDirectory) {
        typeName = QStringLiteral("inode/directory");
        themeNames = {QStringLiteral("folder")};
        fallback = QStringLiteral("folder.fill");
    } else {
        // By name only: guessing from the contents would open the file.
        const QList<QMimeType> types = database.mimeTypesForFileName(pathToText(path.filename()));
        const QMimeType type = types.isEmpty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                               : types.first();
        typeName = type.name();
        themeNames = {type.iconName(), type.genericIconName()};
        fallback = QStringLiteral("doc");
    }
    const auto found = byType.constFind(typeName);
    if (found != byType.constEnd())
        return found.value();
    QIcon icon;
    for (const QString& name : themeNames) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
            icon = QIcon::fromTheme(name);
            break;
        }
    }
    if (icon.isNull())
        icon = symbolIcon(fallback, Brand::lavender());
    byType.insert(typeName, icon);
    return icon;
}

RowIcon::Picture RowIcon::picture(ThumbnailCache& cache, qreal devicePixelRatio) const
{
    Picture picture;
    if (preferThumbnail && !isDirectory)
        picture.thumbnail = cache.thumbnail(url, pixelSide(size, devicePixelRatio));
    if (!picture.thumbnail)
        picture.icon = fileIcon(url, isDirectory);
    return picture;
}

void RowIcon::paint(QPainter& painter, const QPointF& topLeft, ThumbnailCache& cache) const
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QRectF square(topLeft, QSizeF(size, size));
    const Picture shown = picture(cache, dpr);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(continuousRoundedRect(square, cornerRadius), Qt::IntersectClip);
    if (shown.thumbnail) {
        painter.drawImage(square, *shown.thumbnail);
    } else {
        const int side = pixelSide(size, dpr);
        const QPixmap pixmap = shown.icon.pixmap(QSize(side, side) / dpr, dpr);
        QSizeF fitted = pixmap.deviceIndependentSize();
        fitted.scale(square.size(), Qt::KeepAspectRatio);
        const QRectF target(square.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted);
        painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    }
    painter.restore();
}

} // namespace dravelyn

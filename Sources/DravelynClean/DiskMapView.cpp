#include "DiskMapView.h"

#include "BrandLogo.h"
#include "ElidedLabel.h"
#include "FocusRing.h"
#include "ModuleViewModel.h"
#include "ProgressRelay.h"
#include "SymbolIcon.h"
#include "Theme.h"
#include "TileRaster.h"
#include "TreemapAccessible.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/WorkPools.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;

namespace dravelyn {

// ---------------------------------------------------------------------------
// DiskMapModel

namespace {

// A job's strong reference to its model, handed to the main thread with the
// tree so that the model never ends on a worker.
struct ModelBaton {
    std::shared_ptr<DiskMapModel> model;
    std::atomic<bool> handedOver{false};
};

} // namespace

std::shared_ptr<DiskMapModel> DiskMapModel::make()
{
    return make([](const fs::path& folder, const ProgressCallback& progress, const CancellationQuery& isCancelled,
                   const DiskMapAnalyzer::RootFinished& finished) {
        return DiskMapAnalyzer(maxDepth, minNodeSize).analyze(folder, progress, isCancelled, finished);
    });
}

std::shared_ptr<DiskMapModel> DiskMapModel::make(Analyze analyze)
{
    return make([analyze = std::move(analyze)](const fs::path& folder, const ProgressCallback& progress,
                                               const CancellationQuery& isCancelled,
                                               const DiskMapAnalyzer::RootFinished&) {
        return analyze(folder, progress, isCancelled);
    });
}

std::shared_ptr<DiskMapModel> DiskMapModel::make(AnalyzeHandingOver analyze)
{
    return std::make_shared<DiskMapModel>(Token{}, std::move(analyze));
}

DiskMapModel::DiskMapModel(Token, AnalyzeHandingOver analyze)
    : m_analyze(std::move(analyze)), m_cancelFlag(std::make_shared<ManagedAtomicFlag>())
{
}

DiskMapModel::~DiskMapModel()
{
    m_cancelFlag->store(true);
}

DiskNodePtr DiskMapModel::current() const
{
    return m_path.empty() ? m_root : m_path.back();
}

void DiskMapModel::build(const fs::path& folder)
{
    cancel();
    m_cancelFlag = std::make_shared<ManagedAtomicFlag>();
    const std::uint64_t run = ++m_run;
    m_isBuilding = true;
    m_root.reset();
    m_path.clear();
    emit changed();

    // The report of a replaced run is dropped: it would show another
    // folder's walk under the new one.
    std::shared_ptr<ProgressRelay> relay
        = ProgressRelay::make([weak = weak_from_this(), run](const ScanProgress& progress) {
              const std::shared_ptr<DiskMapModel> model = weak.lock();
              if (!model || model->m_run != run)
                  return;
              model->m_progress = progress;
              emit model->progressChanged();
          });
    auto baton = std::make_shared<ModelBaton>();
    baton->model = shared_from_this();
    m_task = QtConcurrent::run(&computePool(), [baton, relay, analyze = m_analyze, flag = m_cancelFlag, folder] {
        // The shares inside the folder are known from the mount table alone:
        // the walk leaves each out, and the map names them.
        std::vector<fs::path> notMeasured;
        try {
            notMeasured = DiskMapAnalyzer::sharesInside(folder);
        } catch (...) {
            notMeasured.clear();
        }
        // The tree goes to the main thread once: from the thread that
        // finishes it, the moment it is complete, or else from here when the
        // analysis returns.
        const auto handOver = [&](DiskNodePtr node) {
            if (baton->handedOver.exchange(true, std::memory_order_acq_rel))
                return;
            std::shared_ptr<DiskMapModel> model = std::move(baton->model);
            QCoreApplication* app = QCoreApplication::instance();
            if (!app || !model)
                return;
            QMetaObject::invokeMethod(
                app,
                [model = std::move(model), relay, flag, node = std::move(node), notMeasured]() mutable {
                    relay->finish();
                    // A run that was stopped or replaced has its flag set.
                    if (!flag->load())
                        model->finish(std::move(node), std::move(notMeasured));
                },
                Qt::QueuedConnection);
        };
        DiskNodePtr node;
        try {
            node = analyze(folder, relay->callback(), ManagedAtomicFlag::query(flag),
                           [&](const DiskNodePtr& root) { handOver(root); });
        } catch (...) {
            node.reset();
        }
        handOver(std::move(node));
    });
}

void DiskMapModel::finish(DiskNodePtr node, std::vector<fs::path> notMeasured)
{
    m_root = std::move(node);
    m_notMeasured = std::move(notMeasured);
    m_isBuilding = false;
    emit changed();
}

void DiskMapModel::cancel()
{
    m_cancelFlag->store(true);
    // The job is never cancelled itself: it returns early once the walk sees
    // the flag, and then drops what it found.
    m_task = QFuture<void>();
    if (m_isBuilding) {
        m_isBuilding = false;
        emit changed();
    }
}

void DiskMapModel::goTo(std::optional<int> index)
{
    if (!index)
        m_path.clear();
    else if (*index + 1 < int(m_path.size()))
        m_path.resize(std::size_t(std::max(*index + 1, 0)));
    emit changed();
}

void DiskMapModel::setPath(std::vector<DiskNodePtr> path)
{
    m_path = std::move(path);
    emit changed();
}

bool canDrill(const DiskNode& node)
{
    return node.isDirectory && !node.children.empty();
}

// ---------------------------------------------------------------------------
// TreemapView

namespace {

// A random (version 4) UUID from the process's seeded generator: a tile's
// identity in the drawing needs no randomness from the kernel, and asking it
// once per tile of a large folder costs more than the whole layout.
QUuid drawingId()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    return QUuid(words[0], quint16(words[1]), quint16((words[1] >> 16 & 0x0fff) | 0x4000),
                 uchar((words[2] & 0x3f) | 0x80), uchar(words[2] >> 8), uchar(words[2] >> 16), uchar(words[2] >> 24),
                 uchar(words[3]), uchar(words[3] >> 8), uchar(words[3] >> 16), uchar(words[3] >> 24));
}

} // namespace

std::vector<TreemapView::Tile> TreemapView::layout(const std::vector<DiskNodePtr>& nodes, const QRectF& rect)
{
    std::vector<Tile> tiles;
    qint64 total = 0;
    for (const DiskNodePtr& node : nodes)
        total += node->size;
    if (total < 1)
        return tiles;
    const bool across = rect.height() <= rect.width();
    qreal offset = across ? rect.left() : rect.top();
    tiles.reserve(nodes.size());
    for (const DiskNodePtr& node : nodes) {
        const double share = double(node->size) / double(total);
        const qreal extent = share * (across ? rect.width() : rect.height());
        const QRectF place = across ? QRectF(offset, rect.top(), extent, rect.height())
                                    : QRectF(rect.left(), offset, rect.width(), extent);
        tiles.push_back({drawingId(), node, place});
        offset += extent;
    }
    return tiles;
}

QRectF TreemapView::drawnRect(const Tile& tile)
{
    return QRectF(tile.rect.topLeft(), QSizeF(std::max<qreal>(tile.rect.width() - 2, 0),
                                              std::max<qreal>(tile.rect.height() - 2, 0)));
}

const std::array<QColor, 8>& TreemapView::palette()
{
    static const std::array<QColor, 8> colors = {
        Color::hex(u"3A2563"), Color::hex(u"4A3270"), Color::hex(u"6A4FA0"), Color::hex(u"9B7FD0"),
        Color::hex(u"C9A24B"), Color::hex(u"E8B04B"), Color::hex(u"2E1C52"), Color::hex(u"7C6AA8"),
    };
    return colors;
}

int TreemapView::colorIndex(const QString& name)
{
    // Seed 0: the same name keeps its colour for the whole run (and across
    // runs). The hash is unsigned, so its remainder is never negative.
    return int(qHash(name, size_t(0)) % 8);
}

QString TreemapView::helpText(const DiskNode& node)
{
    return pathToText(node.url) + QStringLiteral(" — ") + ByteFormatter::string(node.size);
}

namespace {

constexpr qreal kTileRadius = 6;
constexpr qreal kLabelPadding = 5;

QFont tileNameFont()
{
    return textStyleFont(TextStyle::caption, QFont::Bold);
}

QFont tileSizeFont()
{
    return textStyleFont(TextStyle::caption2);
}

// The shadow under the labels and the folder mark: half a point down,
// blurred over a point (a Gaussian of half a point).
constexpr qreal kShadowDrop = 0.5;
constexpr qreal kShadowBlur = 0.5;

// The folder mark under a folder tile's labels, white with its soft shadow,
// drawn once per pixel ratio and shared by every tile. Its symbol's top-left
// corner lies `margin` pixels in from the image's, leaving room for the
// shadow.
struct FolderMark {
    QImage image;
    int margin = 0;
};

const FolderMark& folderMark(qreal devicePixelRatio)
{
    static FolderMark mark;
    static qreal ratio = 0;
    if (mark.image.isNull() || ratio != devicePixelRatio) {
        ratio = devicePixelRatio;
        const qreal side = symbolSide(tileSizeFont().pixelSize());
        const QSize pixels(int(std::ceil((side + 1) * ratio)), int(std::ceil((side + 1) * ratio)));
        QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(ratio);
        shadow.fill(Qt::transparent);
        {
            QPainter p(&shadow);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(0.8);
            paintSymbol(p, QStringLiteral("folder.fill"), QRectF(0, kShadowDrop, side, side),
                        withOpacity(Qt::black, 0.4));
        }
        QImage image = GlyphRaster::blurred(shadow, kShadowBlur * ratio);
        const int margin = GlyphRaster::reach(kShadowBlur * ratio);
        image.setDevicePixelRatio(ratio);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(0.8);
            p.translate(margin / ratio, margin / ratio);
            paintSymbol(p, QStringLiteral("folder.fill"), QRectF(0, 0, side, side), withOpacity(Qt::white, 0.95));
        }
        mark = {image, margin};
    }
    return mark;
}

// Paints a picture in parts that do not overlap, shared between the global
// pool's threads and the calling one. The caller takes parts too and waits
// only for parts already being painted, so a busy pool delays nothing: the
// caller then paints every part itself.
void paintInParts(int count, const std::function<void(int)>& paint)
{
    struct Shared {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
        int total = 0;
        const std::function<void(int)>* paint = nullptr;
        std::mutex mutex;
        std::condition_variable finished;
    };
    auto shared = std::make_shared<Shared>();
    shared->total = count;
    shared->paint = &paint;
    // A helper that starts after every part was taken leaves at once,
    // without touching the parts or the picture.
    const auto work = [shared] {
        for (int part; (part = shared->next.fetch_add(1)) < shared->total;) {
            (*shared->paint)(part);
            if (shared->done.fetch_add(1) + 1 == shared->total) {
                const std::lock_guard lock(shared->mutex);
                shared->finished.notify_all();
            }
        }
    };
    const int helpers = std::min(count - 1, QThread::idealThreadCount() - 1);
    for (int helper = 0; helper < helpers; ++helper)
        static_cast<void>(QtConcurrent::run(&computePool(), work));
    work();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done.load() == shared->total; });
}

} // namespace

TreemapView::TreemapView(QWidget* parent) : QWidget(parent)
{
    // Before a reader first asks for the treemap: it meets it as a list of
    // its tiles.
    TreemapAccessible::install();
    setAccessibleName(S::diskMapTitle());
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TreemapView::~TreemapView() = default;

void TreemapView::setNode(DiskNodePtr node)
{
    m_node = std::move(node);
    // Texts are laid out when a label is first drawn: of thousands of
    // slivers, most never show one.
    m_labels.assign(m_node ? m_node->children.size() : 0, Labels{});
    m_hovered.reset();
    m_selected.reset();
    m_pressed.reset();
    relayout();
    // The keyboard starts again on the first tile of the new folder.
    if (hasFocus() && !m_tiles.empty())
        select(0);
}

void TreemapView::relayout()
{
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    m_tiles = m_node ? layout(m_node->children, QRectF(QPointF(0, 0), area.size().expandedTo(QSizeF(0, 0))))
                     : std::vector<Tile>();
    TreemapAccessible::tilesChanged(this);
    m_layerValid = false;
    update();
}

void TreemapView::setSharedPainting(bool shared)
{
    m_sharedPainting = shared;
    m_layerValid = false;
    update();
}

void TreemapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

std::optional<std::size_t> TreemapView::tileAt(const QPointF& point) const
{
    const QPointF local = point - QPointF(inset, inset);
    // The last tile is drawn on top.
    for (std::size_t index = m_tiles.size(); index-- > 0;) {
        const QRectF drawn = drawnRect(m_tiles[index]);
        if (drawn.width() > 0 && drawn.height() > 0 && drawn.contains(local))
            return index;
    }
    return std::nullopt;
}

const TreemapView::Labels& TreemapView::labelsOf(std::size_t index, const LineShaper& name, const LineShaper& size)
{
    Labels& labels = m_labels[index];
    if (!labels.prepared) {
        const DiskNode& child = *m_node->children[index];
        labels.name = name.shape(child.name);
        labels.size = size.shape(ByteFormatter::string(child.size));
        labels.folder = canDrill(child);
        labels.prepared = true;
    }
    return labels;
}

void TreemapView::renderLayer()
{
    const qreal ratio = devicePixelRatioF();
    // The picture is painted again in the same pixels when its size holds.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_layer.size() != pixels) {
        // While a window is being resized every paint has a new size: the
        // pixels stay where they were (only a larger picture takes new
        // memory), so that each paint does not first fault in megabytes of
        // fresh pages.
        const qsizetype bytes = qsizetype(std::max(0, pixels.width())) * std::max(0, pixels.height()) * 4;
        m_layer = QImage();
        if (bytes > m_layerCapacity) {
            m_layerBytes.reset(new uchar[std::size_t(bytes)]);
            m_layerCapacity = bytes;
        }
        if (bytes > 0)
            m_layer = QImage(m_layerBytes.get(), pixels.width(), pixels.height(), qsizetype(pixels.width()) * 4,
                             QImage::Format_ARGB32_Premultiplied);
    }
    m_layer.setDevicePixelRatio(ratio);
    m_layer.fill(Qt::transparent);
    m_layerValid = true;
    if (m_tiles.empty())
        return;
    if (ratio != m_labelRatio) {
        m_labels.assign(m_labels.size(), Labels{});
        m_labelRatio = ratio;
    }
    m_glyphs.trim();

    // Labels are shaped and placed in the layer's pixels, with the fonts
    // sized for them; the lines stand apart by the fonts' heights in points.
    const auto inPixels = [ratio](QFont font) {
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * ratio))));
        return font;
    };
    const LineShaper nameShaper(inPixels(tileNameFont()));
    const LineShaper sizeShaper(inPixels(tileSizeFont()));
    const qreal nameStep = (QFontMetricsF(tileNameFont()).height() + 1) * ratio;
    const qreal sizeStep = (QFontMetricsF(tileSizeFont()).height() + 1) * ratio;
    // The shadow lies half a point lower: at least a whole pixel, so that it
    // shows below the text however the label falls on the pixels.
    const QPointF shadowOffset(0, std::max<qreal>(1, std::round(kShadowDrop * ratio)));
    const qreal shadowBlur = kShadowBlur * ratio;
    const FolderMark& mark = folderMark(ratio);
    const QColor shadow = withOpacity(Qt::black, 0.4);
    const QColor text = withOpacity(Qt::white, 0.95);

    // What to paint, in order: each tile, then its labels (over the tiles
    // and labels before it).
    std::vector<PaintStep>& steps = m_steps;
    std::vector<GlyphPiece>& pieces = m_pieces;
    steps.clear();
    pieces.clear();
    steps.reserve(m_tiles.size());
    // Where a label starts, in whole pixels along the strip. Slivers pile
    // up there by the thousand; of labels that start on the same pixel only
    // the topmost (the last) is drawn.
    const auto labelPixel = [&](std::size_t index) {
        const QPointF at = drawnRect(m_tiles[index]).topLeft() * ratio;
        return std::pair{std::lround(at.x()), std::lround(at.y())};
    };
    for (std::size_t index = 0; index < m_tiles.size(); ++index) {
        const QRectF drawn = drawnRect(m_tiles[index]);
        PaintStep step;
        if (drawn.width() > 0 && drawn.height() > 0) {
            step.tile = QRectF((drawn.topLeft() + QPointF(inset, inset)) * ratio, drawn.size() * ratio);
            step.colour = colorIndex(m_tiles[index].node->name);
        }
        step.firstPiece = pieces.size();
        if (index + 1 == m_tiles.size() || labelPixel(index + 1) != labelPixel(index)) {
            const Labels& labels = labelsOf(index, nameShaper, sizeShaper);
            QPointF at = (drawn.topLeft() + QPointF(inset + kLabelPadding, inset + kLabelPadding)) * ratio;
            at.ry() = std::round(at.y());
            m_glyphs.place(labels.name, at + shadowOffset, shadow, true, pieces, shadowBlur);
            m_glyphs.place(labels.name, at, text, false, pieces);
            at.ry() += nameStep;
            m_glyphs.place(labels.size, at + shadowOffset, shadow, true, pieces, shadowBlur);
            m_glyphs.place(labels.size, at, text, false, pieces);
            if (labels.folder) {
                at.ry() += sizeStep;
                const QPoint corner(int(std::lround(at.x())), int(std::lround(at.y())));
                pieces.push_back(GlyphRaster::picture(mark.image, corner - QPoint(mark.margin, mark.margin)));
            }
        }
        step.lastPiece = pieces.size();
        steps.push_back(step);
    }

    const TileRaster::Canvas canvas = TileRaster::canvasOf(m_layer);
    const std::array<QColor, 8>& colors = palette();
    TileRaster::TileLook look;
    look.startOpacity = 0.95;
    look.endOpacity = 0.7;
    look.radius = kTileRadius * ratio;
    look.outline = withOpacity(Qt::white, 0.12);
    look.outlineWidth = ratio;
    // Paints the steps listed (all of them when `listed` is null) within
    // `clip`.
    const auto paintSteps = [&](const QRect& clip, const std::vector<std::uint32_t>* listed) {
        TileRaster::TileLook tileLook = look;
        // The hairline and smoothing reach a pixel past the tile.
        const QRectF reach = QRectF(clip).adjusted(-2, -2, 2, 2);
        const auto paintStep = [&](const PaintStep& step) {
            if (!step.tile.isEmpty() && step.tile.intersects(reach)) {
                tileLook.color = colors[std::size_t(step.colour)];
                TileRaster::paintTile(canvas, step.tile, tileLook, clip);
            }
            GlyphRaster::lay(canvas, pieces.data() + step.firstPiece, pieces.data() + step.lastPiece, clip);
        };
        if (listed == nullptr) {
            for (const PaintStep& step : steps)
                paintStep(step);
        } else {
            for (const std::uint32_t index : *listed)
                paintStep(steps[index]);
        }
    };
    // A large picture is painted in strips across the treemap's own strip,
    // each on a thread of its own; a small one, or any picture when there is
    // no other thread to share with, at once.
    const QRect whole(QPoint(0, 0), pixels);
    constexpr std::size_t kSharedFrom = 2000;
    if (!m_sharedPainting || QThread::idealThreadCount() <= 1 || steps.size() + pieces.size() < kSharedFrom) {
        paintSteps(whole, nullptr);
        return;
    }
    const bool across = pixels.height() <= pixels.width();
    const int length = across ? pixels.width() : pixels.height();
    const int count = std::clamp(length / 32, 1, 16);
    std::vector<QRect> parts;
    for (int part = 0; part < count; ++part) {
        const int from = length * part / count, to = length * (part + 1) / count;
        parts.push_back(across ? QRect(from, 0, to - from, pixels.height()) : QRect(0, from, pixels.width(), to - from));
    }
    // Each strip gets the steps that reach into it, in order, so that no
    // strip goes through the thousands of steps that lie elsewhere.
    std::vector<std::vector<std::uint32_t>> stepsOf(parts.size());
    const auto partOf = [&](int at) { return std::clamp(int(qint64(at) * count / length), 0, count - 1); };
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const PaintStep& step = steps[index];
        int from = std::numeric_limits<int>::max(), to = std::numeric_limits<int>::min();
        if (!step.tile.isEmpty()) {
            const QRectF reach = step.tile.adjusted(-2, -2, 2, 2);
            from = int(std::floor(across ? reach.left() : reach.top()));
            to = int(std::ceil(across ? reach.right() : reach.bottom()));
        }
        for (std::size_t piece = step.firstPiece; piece < step.lastPiece; ++piece) {
            const GlyphPiece& glyph = pieces[piece];
            from = std::min(from, across ? glyph.x : glyph.y);
            to = std::max(to, across ? glyph.x + glyph.width : glyph.y + glyph.height);
        }
        if (from >= to || to <= 0 || from >= length)
            continue;
        // The strips from the one holding `from` to the one holding `to`,
        // with a strip to spare on each side for the rounding.
        const int first = std::max(0, partOf(from) - 1), last = std::min(count - 1, partOf(to) + 1);
        for (int part = first; part <= last; ++part)
            stepsOf[std::size_t(part)].push_back(std::uint32_t(index));
    }
    paintInParts(int(parts.size()), [&](int part) { paintSteps(parts[std::size_t(part)], &stepsOf[std::size_t(part)]); });
}

void TreemapView::paintEvent(QPaintEvent*)
{
    // The tiles and their labels change only with the node and the size;
    // hovering and choosing a tile draw over the picture kept from before.
    if (!m_layerValid || m_layer.isNull() || m_layer.devicePixelRatio() != devicePixelRatioF()
        || m_layer.size() != (QSizeF(size()) * devicePixelRatioF()).toSize())
        renderLayer();
    QPainter p(this);
    p.drawImage(QPointF(0, 0), m_layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(inset, inset);

    // The pointer's tile brightens; the keyboard's tile is ringed in gold
    // while the treemap has the focus.
    if (m_hovered && *m_hovered < m_tiles.size()) {
        QPainterPath shape;
        shape.addRoundedRect(drawnRect(m_tiles[*m_hovered]), kTileRadius, kTileRadius);
        p.fillPath(shape, withOpacity(Qt::white, 0.08));
        p.strokePath(shape, QPen(withOpacity(Qt::white, 0.45), 1));
    }
    if (hasFocus() && m_selected && *m_selected < m_tiles.size()) {
        // Gold on a dark edge, so that it shows on the gold tiles too.
        // A sliver's ring is a few points wide, where the sliver is.
        QRectF shown = drawnRect(m_tiles[*m_selected]);
        shown.setWidth(std::max<qreal>(shown.width(), 7));
        shown.setHeight(std::max<qreal>(shown.height(), 7));
        QPainterPath ring;
        ring.addRoundedRect(shown.adjusted(1.5, 1.5, -1.5, -1.5), kTileRadius - 1, kTileRadius - 1);
        p.strokePath(ring, QPen(Brand::deepest(), 4));
        p.strokePath(ring, QPen(Brand::gold(), 2));
    }
}

void TreemapView::setHovered(std::optional<std::size_t> index)
{
    if (m_hovered == index)
        return;
    m_hovered = index;
    setCursor(index && canDrill(*m_tiles[*index].node) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void TreemapView::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(tileAt(event->position()));
    QWidget::mouseMoveEvent(event);
}

void TreemapView::leaveEvent(QEvent* event)
{
    setHovered(std::nullopt);
    QWidget::leaveEvent(event);
}

void TreemapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = tileAt(event->position());
    QWidget::mousePressEvent(event);
}

void TreemapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const std::optional<std::size_t> released = tileAt(event->position());
    const std::optional<std::size_t> pressed = std::exchange(m_pressed, std::nullopt);
    if (released && released == pressed)
        drill(*released);
}

void TreemapView::drill(std::size_t index)
{
    if (index >= m_tiles.size() || !onDrill)
        return;
    // The callback may replace this treemap's node.
    const DiskNodePtr node = m_tiles[index].node;
    onDrill(node);
}

void TreemapView::select(std::optional<std::size_t> index)
{
    m_selected = index;
    update();
    announceSelection();
}

void TreemapView::announceSelection()
{
    if (!m_selected || *m_selected >= m_tiles.size())
        return;
    // A reader hears the chosen tile as the focused entry of the treemap.
    TreemapAccessible::selectionMoved(this);
    const QString text = helpText(*m_tiles[*m_selected].node);
    setToolTip(QString());
    if (hasFocus()) {
        const QRectF drawn = drawnRect(m_tiles[*m_selected]).translated(inset, inset);
        QToolTip::showText(mapToGlobal(drawn.bottomLeft().toPoint() + QPoint(0, 4)), text, this);
    }
}

void TreemapView::keyPressEvent(QKeyEvent* event)
{
    if (m_tiles.empty())
        return QWidget::keyPressEvent(event);
    const std::size_t last = m_tiles.size() - 1;
    // Along the strip: left and right across, up and down when stacked.
    const bool across = height() <= width();
    const int forward = across ? Qt::Key_Right : Qt::Key_Down;
    const int backward = across ? Qt::Key_Left : Qt::Key_Up;
    const int key = event->key();
    if (key == forward) {
        select(m_selected ? std::min(*m_selected + 1, last) : 0);
    } else if (key == backward) {
        select(m_selected ? (*m_selected > 0 ? *m_selected - 1 : 0) : 0);
    } else if (key == Qt::Key_Home) {
        select(0);
    } else if (key == Qt::Key_End) {
        select(last);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (m_selected)
            drill(*m_selected);
    } else {
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void TreemapView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (!m_selected && !m_tiles.empty())
        m_selected = 0;
    update();
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        announceSelection();
    // Once the treemap's own news of the focus is out, a reader is told of
    // the chosen tile.
    QMetaObject::invokeMethod(
        this, [this] { TreemapAccessible::selectionMoved(this); }, Qt::QueuedConnection);
}

void TreemapView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool TreemapView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const std::optional<std::size_t> index = tileAt(help->pos()))
            QToolTip::showText(help->globalPos(), helpText(*m_tiles[*index].node), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------
// DiskMapView

namespace {

QWidget* divider(qreal opacity)
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, withOpacity(Qt::white, opacity));
    line->setPalette(palette);
    return line;
}

// A crumb of the breadcrumb: its text alone, in its colour; clicked, or
// pressed with Space, Return or Enter while it has the focus (which shows the
// focus ring).
class CrumbButton : public ReturnPressable<QAbstractButton> {
public:
    CrumbButton(const QString& text, const QColor& color) : m_color(color)
    {
        setText(text);
        setFont(textStyleFont(TextStyle::body));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
        setProperty("crumbColor", color);
        m_focusRing = addRoundedFocusRing(this, 5);
    }
    ~CrumbButton() override { delete m_focusRing.data(); }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(isDown() ? withOpacity(m_color, 0.7) : m_color);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusInEvent(event);
        // A crumb scrolled out of sight comes into view with the keyboard.
        for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
                scroll->ensureWidgetVisible(this, 8, 0);
                break;
            }
        }
    }

private:
    QColor m_color;
    QPointer<FocusRing> m_focusRing;
};

} // namespace

DiskMapView::DiskMapView(QWidget* parent) : DiskMapView(DiskMapModel::make(), FileSystemUtils::home(), parent) {}

DiskMapView::DiskMapView(std::shared_ptr<DiskMapModel> model, fs::path home, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_home(std::move(home))
{
    setWindowTitle(S::diskMapTitle());
    auto* background = new BrandBackground;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(divider(0.08));

    m_body = new QStackedLayout;
    m_body->addWidget(buildingView());
    m_body->addWidget(mapView());
    m_body->addWidget(placeholder());
    column->addLayout(m_body, 1);

    connect(m_model.get(), &DiskMapModel::changed, this, &DiskMapView::refresh);
    connect(m_model.get(), &DiskMapModel::progressChanged, this, &DiskMapView::refreshProgress);
    refreshProgress();
    refresh();
}

DiskMapView::~DiskMapView()
{
    // Nobody sees this screen's walk any more: it stops here rather than
    // running on to the end of the home folder.
    m_model->cancel();
}

QWidget* DiskMapView::header()
{
    const ScreenHeader header = screenHeader(QStringLiteral("chart.pie.fill"), S::diskMapTitle(),
                                             S::diskMapSubtitle(), 14);
    QWidget* row = header.widget;
    QHBoxLayout* layout = header.row;
    m_headerButton = new BrandButton(QStringLiteral("magnifyingglass"), S::diskMapAnalyze(), GoldButtonStyle{});
    connect(m_headerButton, &QAbstractButton::clicked, this, [this] {
        if (m_model->isBuilding())
            m_model->cancel();
        else
            m_model->build(m_home);
    });
    layout->addWidget(m_headerButton, 0, Qt::AlignVCenter);
    return row;
}

QWidget* DiskMapView::buildingView()
{
    m_building = new QWidget;
    auto* layout = new QVBoxLayout(m_building);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* gem = new GemLogo;
    gem->setFixedSize(64, 64);
    layout->addWidget(gem, 0, Qt::AlignHCenter);
    m_phase = plainLabel(QString(), textStyleFont(TextStyle::headline), Brand::ink());
    m_phase->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_phase);
    auto* currentPath = new ElidedLabel(QString(), Brand::muted());
    currentPath->setFont(textStyleFont(TextStyle::caption));
    currentPath->setElideMode(Qt::ElideMiddle);
    currentPath->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_currentPath = currentPath;
    layout->addWidget(currentPath);
    layout->addStretch(1);
    return m_building;
}

QWidget* DiskMapView::placeholder()
{
    m_placeholder = new QWidget;
    auto* layout = new QVBoxLayout(m_placeholder);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* symbol = new SymbolView(QStringLiteral("chart.pie.fill"), 52, Brand::gold());
    symbol->setSymbolOpacity(0.85);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = plainLabel(S::diskMapTitle(), textStyleFont(TextStyle::title3, QFont::Bold), Brand::ink());
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* explainer = plainLabel(S::diskMapExplainer(), textStyleFont(TextStyle::callout), Brand::muted());
    explainer->setWordWrap(true);
    explainer->setAlignment(Qt::AlignHCenter);
    explainer->setMaximumWidth(420);
    // At most 420 points wide, centred, as tall as its lines.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(explainer, 100);
    centred->addStretch(1);
    layout->addLayout(centred);
    m_placeholderButton = new BrandButton(QStringLiteral("magnifyingglass"), S::diskMapAnalyzeDisk(), GoldButtonStyle{});
    connect(m_placeholderButton, &QAbstractButton::clicked, this, [this] { m_model->build(m_home); });
    layout->addWidget(m_placeholderButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return m_placeholder;
}

QWidget* DiskMapView::mapView()
{
    m_map = new QWidget;
    auto* layout = new QVBoxLayout(m_map);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* crumbs = new QWidget;
    crumbs->setAttribute(Qt::WA_TranslucentBackground);
    m_crumbRow = new QHBoxLayout(crumbs);
    m_crumbRow->setContentsMargins(18, 8, 18, 8);
    m_crumbRow->setSpacing(6);
    m_crumbScroll = new QScrollArea;
    m_crumbScroll->setWidget(crumbs);
    m_crumbScroll->setWidgetResizable(true);
    m_crumbScroll->setFrameShape(QFrame::NoFrame);
    m_crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbScroll->setFocusPolicy(Qt::NoFocus);
    m_crumbScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                                "QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_crumbScroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_crumbScroll);
    layout->addWidget(divider(0.06));

    m_notMeasuredNote = plainLabel(QString(), textStyleFont(TextStyle::caption), Brand::lavender());
    m_notMeasuredNote->setWordWrap(true);
    m_notMeasuredNote->setContentsMargins(18, 6, 18, 6);
    m_notMeasuredNote->hide();
    layout->addWidget(m_notMeasuredNote);

    m_treemap = new TreemapView;
    m_treemap->onDrill = [this](const DiskNodePtr& node) { drill(node); };
    layout->addWidget(m_treemap, 1);

    QFont sizeFont = textStyleFont(TextStyle::callout, QFont::DemiBold);
    m_currentSize = plainLabel(QString(), sizeFont, Brand::gold());
    return m_map;
}

DiskMapView::Body DiskMapView::body() const
{
    if (m_body->currentWidget() == m_building)
        return Body::building;
    if (m_body->currentWidget() == m_map)
        return Body::map;
    return Body::placeholder;
}

QString DiskMapView::currentSizeText() const
{
    return m_currentSize->text();
}

QString DiskMapView::phaseText() const
{
    return m_phase->text();
}

QString DiskMapView::currentPathText() const
{
    return m_currentPath->text();
}

void DiskMapView::refresh()
{
    const bool building = m_model->isBuilding();
    if (building) {
        m_headerButton->setButtonStyle(GhostButtonStyle{Brand::lavender()});
        m_headerButton->setSymbol(QStringLiteral("stop.fill"));
        m_headerButton->setText(S::actionStop());
    } else {
        m_headerButton->setButtonStyle(GoldButtonStyle{});
        const bool hasMap = m_model->root() != nullptr;
        m_headerButton->setSymbol(hasMap ? QStringLiteral("arrow.clockwise") : QStringLiteral("magnifyingglass"));
        m_headerButton->setText(hasMap ? S::diskMapReanalyze() : S::diskMapAnalyze());
    }

    QWidget* shown = m_placeholder;
    const DiskNodePtr current = m_model->current();
    if (building)
        shown = m_building;
    else if (current)
        shown = m_map;
    // A control that goes out of sight hands the keyboard to the header's
    // button rather than to nothing.
    QWidget* focused = QApplication::focusWidget();
    const bool focusLeaves = focused && m_body->currentWidget() != shown && m_body->currentWidget()->isAncestorOf(focused);
    if (shown == m_map) {
        rebuildBreadcrumb();
        m_treemap->setNode(current);
        // The shares inside the folder on show, named rather than counted.
        std::vector<fs::path> inside;
        for (const fs::path& share : m_model->notMeasured())
            if (isSameOrInside(share, current->url))
                inside.push_back(share);
        m_notMeasuredNote->setText(inside.empty() ? QString()
                                                  : S::diskMapLeftOutShares(FileSystemUtils::folderListText(inside)));
        m_notMeasuredNote->setVisible(!inside.empty());
    } else {
        m_treemap->setNode(nullptr);
    }
    m_body->setCurrentWidget(shown);
    if (focusLeaves)
        m_headerButton->setFocus(Qt::OtherFocusReason);
}

void DiskMapView::refreshProgress()
{
    const ScanProgress& progress = m_model->progress();
    m_phase->setText(progress.phase);
    m_currentPath->setText(progress.currentPath.value_or(QString()));
    m_currentPath->setVisible(progress.currentPath.has_value());
}

void DiskMapView::rebuildBreadcrumb()
{
    // Which crumb had the keyboard, to give it back after the rebuild.
    int focusedCrumb = -1;
    for (std::size_t index = 0; index < m_crumbs.size(); ++index) {
        if (m_crumbs[index]->hasFocus())
            focusedCrumb = int(index);
    }
    m_crumbRow->removeWidget(m_currentSize);
    while (QLayoutItem* item = m_crumbRow->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_crumbs.clear();

    auto* home = new CrumbButton(S::diskMapHome(), Brand::gold());
    connect(home, &QAbstractButton::clicked, this, [this] { m_model->setPath({}); });
    m_crumbRow->addWidget(home, 0, Qt::AlignVCenter);
    m_crumbs.push_back(home);
    const std::vector<DiskNodePtr>& path = m_model->path();
    const QFont chevronFont = textStyleFont(TextStyle::caption2);
    for (std::size_t index = 0; index < path.size(); ++index) {
        m_crumbRow->addWidget(new SymbolView(QStringLiteral("chevron.right"), chevronFont.pixelSize(), Brand::muted()),
                              0, Qt::AlignVCenter);
        const bool last = index + 1 == path.size();
        auto* crumb = new CrumbButton(path[index]->name, last ? Brand::ink() : Brand::lavender());
        connect(crumb, &QAbstractButton::clicked, this, [this, index] { m_model->goTo(int(index)); });
        m_crumbRow->addWidget(crumb, 0, Qt::AlignVCenter);
        m_crumbs.push_back(crumb);
    }
    m_crumbRow->addStretch(1);
    const DiskNodePtr current = m_model->current();
    m_currentSize->setText(current ? ByteFormatter::string(current->size) : QString());
    m_currentSize->setVisible(current != nullptr);
    m_crumbRow->addWidget(m_currentSize, 0, Qt::AlignVCenter);

    // Tab goes from the crumbs into the treemap.
    for (std::size_t index = 1; index < m_crumbs.size(); ++index)
        QWidget::setTabOrder(m_crumbs[index - 1], m_crumbs[index]);
    QWidget::setTabOrder(m_crumbs.back(), m_treemap);
    // One line of crumbs: the scroll area is as tall as the row.
    m_crumbScroll->setFixedHeight(m_crumbScroll->widget()->sizeHint().height());
    if (focusedCrumb >= 0)
        m_crumbs[std::size_t(std::min<int>(focusedCrumb, int(m_crumbs.size()) - 1))]->setFocus(Qt::OtherFocusReason);
}

void DiskMapView::drill(const DiskNodePtr& node)
{
    if (!node || !canDrill(*node))
        return;
    std::vector<DiskNodePtr> path = m_model->path();
    path.push_back(node);
    const bool keyboard = m_treemap->hasFocus();
    m_model->setPath(std::move(path));
    if (keyboard)
        m_treemap->setFocus(Qt::OtherFocusReason);
}

} // namespace dravelyn

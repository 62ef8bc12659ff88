#pragma once
// The disk map: what takes up the space in the user's home folder, drawn as a
// treemap of one folder's children at a time.
//
// `DiskMapModel` builds the disk-usage tree of a folder (DiskMapAnalyzer,
// depth 4, children under 5 MiB counted in their parent but left out) on the
// shared pool and keeps the folders the user has gone into. It lives on the
// main thread and is owned through a shared pointer: a running analysis
// holds it until it returns, and hands its reference back to the main thread
// with the tree. Every analysis has its own cancel flag; a cancelled or
// replaced one is dropped, so a late tree never replaces a newer one.
//
// `DiskMapView` is the screen. It makes its own model and analyses the home
// folder only when asked. Leaving the screen stops its analysis: a walk of
// the whole home folder is never left running for a screen no one sees, so
// coming back and scanning again never stacks a second walk on the first.
//
// `TreemapView` draws the children of one node as one strip of tiles, each as
// wide (or tall) as its share of their total size. It is a single widget that
// paints every tile itself; tiles are hovered with the pointer and chosen
// with the arrow keys, and a folder's tile is entered with a click, Return or
// Space.

#include "DravelynCore/DiskMap.h"
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/Scanner.h"

#include "GlyphRaster.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;

namespace dravelyn {

class BrandButton;
class ElidedLabel;
class ManagedAtomicFlag;

class DiskMapModel : public QObject, public std::enable_shared_from_this<DiskMapModel> {
    Q_OBJECT
    struct Token {};

public:
    // Builds the tree of a folder on a pool thread; polls isCancelled.
    using Analyze = std::function<DiskNodePtr(const std::filesystem::path& folder, const ProgressCallback& progress,
                                              const CancellationQuery& isCancelled)>;
    // The same, and may hand the finished tree to `finished` (from any
    // thread, before it returns): the tree then goes to the main thread at
    // once, and what the analysis returns afterwards is not used.
    using AnalyzeHandingOver = std::function<DiskNodePtr(
        const std::filesystem::path& folder, const ProgressCallback& progress, const CancellationQuery& isCancelled,
        const DiskMapAnalyzer::RootFinished& finished)>;

    static constexpr int maxDepth = 4;
    static constexpr qint64 minNodeSize = 5 * 1024 * 1024;

    // A model that analyses with DiskMapAnalyzer(maxDepth, minNodeSize).
    static std::shared_ptr<DiskMapModel> make();
    // A model that analyses with `analyze` (tests).
    static std::shared_ptr<DiskMapModel> make(Analyze analyze);
    static std::shared_ptr<DiskMapModel> make(AnalyzeHandingOver analyze);
    DiskMapModel(Token, AnalyzeHandingOver analyze);
    ~DiskMapModel() override;

    // The tree of the last analysis that finished without being cancelled.
    const DiskNodePtr& root() const { return m_root; }
    // The folders gone into, outermost first: a child of root, then a child
    // of the one before, and so on.
    const std::vector<DiskNodePtr>& path() const { return m_path; }
    bool isBuilding() const { return m_isBuilding; }
    // The latest report of the analysis.
    const ScanProgress& progress() const { return m_progress; }
    // The last folder of the path, else root.
    DiskNodePtr current() const;
    // The network shares mounted inside the folder of the map: the walk never
    // enters one, so each is not measured (rather than counted as smaller).
    const std::vector<std::filesystem::path>& notMeasured() const { return m_notMeasured; }

    // Starts an analysis of `folder`, stopping the one before; the old map
    // goes at once.
    void build(const std::filesystem::path& folder);
    // Stops the running analysis; what it would have found is dropped.
    void cancel();
    // Keeps the first index + 1 folders of the path (all when it is
    // shorter); none empties it.
    void goTo(std::optional<int> index);
    // Replaces the path (the screen appends a folder it goes into).
    void setPath(std::vector<DiskNodePtr> path);

    // The current analysis's flag (tests).
    std::shared_ptr<const ManagedAtomicFlag> cancelFlag() const { return m_cancelFlag; }

signals:
    // root, path or isBuilding changed.
    void changed();
    void progressChanged();

private:
    void finish(DiskNodePtr node, std::vector<std::filesystem::path> notMeasured);

    AnalyzeHandingOver m_analyze;
    DiskNodePtr m_root;
    std::vector<std::filesystem::path> m_notMeasured;
    std::vector<DiskNodePtr> m_path;
    bool m_isBuilding = false;
    ScanProgress m_progress;
    std::shared_ptr<ManagedAtomicFlag> m_cancelFlag;
    std::uint64_t m_run = 0;
    QFuture<void> m_task;
};

// Whether a node can be gone into: a folder that kept at least one child.
bool canDrill(const DiskNode& node);

class TreemapView : public QWidget {
    Q_OBJECT
public:
    struct Tile {
        QUuid id;          // new for every tile of every layout
        DiskNodePtr node;  // the child it stands for
        QRectF rect;       // in the treemap's own coordinates
    };

    // One strip of tiles over `rect`, in the nodes' order, each as long as
    // its share of the nodes' total size: across when the rectangle is no
    // taller than wide, else down. No tiles when the total is below 1.
    static std::vector<Tile> layout(const std::vector<DiskNodePtr>& nodes, const QRectF& rect);
    // Where a tile is drawn: 2 points smaller than its place, never negative.
    static QRectF drawnRect(const Tile& tile);

    // Room around the tiles, on every side.
    static constexpr qreal inset = 8;

    // The tile colours, and which one a name takes (fixed for the run).
    static const std::array<QColor, 8>& palette();
    static int colorIndex(const QString& name);

    // "path — size": a tile's help text.
    static QString helpText(const DiskNode& node);

    explicit TreemapView(QWidget* parent = nullptr);
    ~TreemapView() override;

    const DiskNodePtr& node() const { return m_node; }
    void setNode(DiskNodePtr node);

    // Receives the child whose tile was clicked or chosen with Return/Space.
    std::function<void(const DiskNodePtr&)> onDrill;

    // The tiles at the current size, in the widget's own coordinates' order.
    const std::vector<Tile>& tiles() const { return m_tiles; }
    // The tile under the pointer and the tile the keyboard has chosen.
    std::optional<std::size_t> hoveredIndex() const { return m_hovered; }
    std::optional<std::size_t> selectedIndex() const { return m_selected; }
    // The tile drawn at a point of the widget (the topmost one).
    std::optional<std::size_t> tileAt(const QPointF& point) const;

    // Whether a large picture is painted by several threads at once (the
    // default); the picture is the same either way.
    void setSharedPainting(bool shared);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Texts of one tile, shaped once per node (and pixel ratio) when first
    // drawn, in the layer's own pixels.
    struct Labels {
        bool prepared = false;
        GlyphLine name;
        GlyphLine size;
        bool folder = false;
    };
    const Labels& labelsOf(std::size_t index, const LineShaper& name, const LineShaper& size);
    void relayout();
    // Paints the tiles and their labels into m_layer.
    void renderLayer();
    void setHovered(std::optional<std::size_t> index);
    void select(std::optional<std::size_t> index);
    void drill(std::size_t index);
    void announceSelection();

    DiskNodePtr m_node;
    std::vector<Tile> m_tiles;
    std::vector<Labels> m_labels;
    qreal m_labelRatio = 0; // the pixel ratio m_labels were shaped for
    GlyphRaster m_glyphs;
    QImage m_layer; // the tiles and labels as last painted, in m_layerBytes
    std::unique_ptr<uchar[]> m_layerBytes;
    qsizetype m_layerCapacity = 0;
    bool m_layerValid = false; // false: to paint again
    bool m_sharedPainting = true;
    // What a paint lays down, in order: each tile, then its labels (over the
    // tiles and labels before it). Kept between paints for their room.
    struct PaintStep {
        QRectF tile; // in pixels; empty for a sliver, which shows no tile
        int colour = 0;
        std::size_t firstPiece = 0, lastPiece = 0;
    };
    std::vector<PaintStep> m_steps;
    std::vector<GlyphPiece> m_pieces;
    std::optional<std::size_t> m_hovered;
    std::optional<std::size_t> m_selected;
    std::optional<std::size_t> m_pressed;
};

class DiskMapView : public QWidget {
    Q_OBJECT
public:
    // Makes its own model; Scan analyses the home folder.
    explicit DiskMapView(QWidget* parent = nullptr);
    // Shows `model`; Scan analyses `home` (tests).
    DiskMapView(std::shared_ptr<DiskMapModel> model, std::filesystem::path home, QWidget* parent = nullptr);
    // Stops the model's analysis.
    ~DiskMapView() override;

    DiskMapModel& model() const { return *m_model; }

    // What the screen shows, for tests.
    enum class Body { placeholder, building, map };
    Body body() const;
    BrandButton* headerButton() const { return m_headerButton; }
    BrandButton* placeholderButton() const { return m_placeholderButton; }
    TreemapView* treemap() const { return m_treemap; }
    // The crumbs: Home, then one per folder of the path.
    const std::vector<QWidget*>& crumbs() const { return m_crumbs; }
    QString currentSizeText() const;
    QString phaseText() const;
    QString currentPathText() const;
    // The note naming the shares left out of the map (hidden without any).
    QLabel* notMeasuredNote() const { return m_notMeasuredNote; }

private:
    QWidget* header();
    QWidget* buildingView();
    QWidget* placeholder();
    QWidget* mapView();
    void refresh();
    void refreshProgress();
    void rebuildBreadcrumb();
    void drill(const DiskNodePtr& node);

    std::shared_ptr<DiskMapModel> m_model;
    std::filesystem::path m_home;

    BrandButton* m_headerButton = nullptr;
    QStackedLayout* m_body = nullptr;
    QWidget* m_building = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_map = nullptr;
    BrandButton* m_placeholderButton = nullptr;
    QLabel* m_phase = nullptr;
    ElidedLabel* m_currentPath = nullptr;
    QHBoxLayout* m_crumbRow = nullptr;
    QScrollArea* m_crumbScroll = nullptr;
    std::vector<QWidget*> m_crumbs;
    QLabel* m_currentSize = nullptr;
    QLabel* m_notMeasuredNote = nullptr;
    TreemapView* m_treemap = nullptr;
};

} // namespace dravelyn

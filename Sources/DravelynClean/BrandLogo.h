#pragma once
// The gem mark: eight purple facets in a gold outline, a gold girdle line and
// a white halo dot, drawn from vector shapes in a 256 × 256 design square.

#include <QColor>
#include <QFuture>
#include <QIcon>
#include <QPainterPath>
#include <QPointF>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace dravelyn {

// The program's icon: the still gem, from the same picture that is installed
// as its desktop icon, at every size. The same on every window and in the tray.
QIcon appIcon();
// Starts decoding the icon's bitmaps on a worker (main thread); the future
// finishes once they are decoded. Without it they are decoded when the icon
// is first drawn.
QFuture<void> prepareAppIcon();
// The resource that picture is read from.
QString appIconResource();
// The sizes the icon is kept at as bitmaps, and the resource of each: the
// picture drawn at that size (data/icons), read at start instead of drawing.
const std::vector<int>& appIconSides();
QString appIconBitmap(int side);

// A closed polygon of design points.
struct Facet {
    std::vector<QPointF> points;
    // The outline scaled by min(w, h) / 256, laid out from the top-left
    // corner of the drawing area (the rectangle's origin is not added).
    QPainterPath path(const QRectF& rect) const;
};

// A straight segment between two design points.
struct DesignLine {
    QPointF a;
    QPointF b;
    QPainterPath path(const QRectF& rect) const;
};

class GemLogo : public QWidget {
    Q_OBJECT
public:
    // The current date in seconds since 1 January 2001 (UTC).
    using Clock = std::function<double()>;

    // Animated form.
    explicit GemLogo(QWidget* parent = nullptr);
    // Animated or still form.
    explicit GemLogo(bool animate, QWidget* parent = nullptr);
    ~GemLogo() override;

    bool animate() const { return m_animate; }

    // When each facet glints within a cycle of 3.6 s.
    static const std::array<double, 8> facetPhase;
    static constexpr double glintCycle = 3.6;
    static constexpr double framesPerSecond = 30;

    // Geometry and colours shared by every logo.
    static const Facet& outline();
    static const std::array<Facet, 8>& facets();
    static const std::array<QColor, 8>& fills();
    static const DesignLine& girdle();
    static const QColor& goldColor();   // #E8B04B
    static const QColor& haloColor();   // #F6F2FF

    // One design unit in points for a drawing area, and the centred square
    // the logo occupies in it.
    static double scale(const QSizeF& area);
    static QRectF square(const QRectF& area);

    // Glint opacity of facet i (animated form, after the entrance began) at
    // a date in seconds since 1 January 2001.
    static double glintOpacity(int facet, double date);

    // Opacities of every layer at `date` for a logo that appeared at
    // `appearedAt` (no value: not yet on screen).
    struct Layers {
        std::array<double, 8> facets{};
        double outline = 0;
        std::array<double, 8> glint{};   // gold fill per facet
        double girdle = 0;
        double halo = 0;
    };
    static Layers layersAt(bool animate, std::optional<double> appearedAt, double date);

    // The entrance is over and nothing changes any more (still form only).
    static bool settled(bool animate, std::optional<double> appearedAt, double date);
    static constexpr double stillSettleTime = 0.85;

    // Replaces the clock (tests); the default reads the system clock.
    void setClock(Clock clock);
    // When the logo first appeared on screen, by the clock.
    std::optional<double> appearedAt() const { return m_appearedAt; }
    Layers currentLayers() const;
    // Whether the periodic redraw is running.
    bool isTicking() const;
    // One frame of the periodic redraw.
    void tick();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

    // Draws the logo into `area` with the given layer opacities.
    static void paintLayers(QPainter& painter, const QRectF& area, const Layers& layers, bool animate);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double now() const;
    void updateTicking();

    bool m_animate;
    Clock m_clock;
    std::optional<double> m_appearedAt;
    QTimer* m_timer = nullptr;
    QPixmap m_base;   // facets and outline once their entrance is over
};

} // namespace dravelyn

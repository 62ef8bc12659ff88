#pragma once
// Drawing that belongs to a widget but reaches beyond its bounds — a soft
// shadow under it, a focus ring around it — without changing its size or its
// place in a layout: a sibling widget that follows the target (the target's
// geometry grown by a margin) and is stacked just under or just over it. It
// takes no clicks and no focus. Main thread only.
//
// Drawing under the target shares the target's parent. Drawing over it
// climbs, when the parent is too tight for it, to the nearest ancestor with
// room (never past the visible part of a scroll area), and is stacked on top
// there. A target without a parent widget gets nothing, and neither does one
// placed straight into a QSplitter (which would take any new child as a pane).

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace dravelyn {

class SiblingOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Stacking { under, over };

    // Subclasses call refresh() once they are complete.
    SiblingOverlay(QWidget* target, Stacking stacking);
    ~SiblingOverlay() override;

    QWidget* target() const { return m_target; }
    // Recomputes place and visibility and redraws (call when what is drawn changes).
    void refresh();

protected:
    // How far beyond the target's bounds the drawing may reach, in points.
    virtual qreal reach() const = 0;
    // Whether there is anything to draw now (the target being shown aside).
    virtual bool wanted() const { return true; }

    // The target's top-left corner in this widget's coordinates.
    QPointF targetOrigin() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QWidget* hostFor(qreal margin) const;
    void watchAncestors(QWidget* host);

    QPointer<QWidget> m_target;
    Stacking m_stacking;
    std::vector<QPointer<QWidget>> m_watched;
};

// A soft shadow under a widget's shape, drawn only outside that shape, so
// that a translucent widget shows what lies beneath it rather than its own
// shadow.
class ShadowUnderlay : public SiblingOverlay {
    Q_OBJECT
public:
    struct Spec {
        QPainterPath shape; // in the target's coordinates
        QColor color;
        qreal radius = 0; // blur radius
        QPointF offset;
        qreal opacity = 1;
        qreal scale = 1; // about the target's centre
    };
    using SpecFn = std::function<Spec()>;

    ShadowUnderlay(QWidget* target, SpecFn spec);

protected:
    qreal reach() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A shadow's blur radius is the standard deviation of its Gaussian; the
    // blur spreads about three of them.
    static qreal margin(qreal radius);
    static QImage render(const Spec& spec, qreal devicePixelRatio);

    SpecFn m_spec;
    QString m_key;
    QImage m_cache;
};

} // namespace dravelyn

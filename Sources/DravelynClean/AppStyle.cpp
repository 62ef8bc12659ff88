/*
 * Three Fusion-based proxy styles share this file: AppStyle passes every standard icon through to
 * Fusion except the two toolbar extension icons, which it hands to deferredIcon;
 * ThinScrollBarStyle and BrandMenuBarStyle each replace one control's geometry and painting. The
 * two brand styles are made by sharedStyle on first use, so all the bars given one kind share a
 * single instance.
 */
#include "AppStyle.h"
#include "DeferredIcon.h"
#include "Theme.h"

#include <QApplication>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <optional>

namespace dravelyn {

// QProxyStyle takes ownership of the Fusion style it is given, so it is deleted with this one.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    // Only these two icons are deferred; every other standard icon comes straight from Fusion,
    // with nothing kept.
    if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The caller's option and widget may be gone when the icon is made: keep
    // a copy of the one (its direction is what the icon depends on) and a
    // guarded pointer to the other.
    std::optional<QStyleOption> kept;
    if (option)
        kept = *option;
    // QPointer needs a non-const object, hence the casts; if the base style is gone by the time
    // the icon is made, the result is an empty icon rather than a call on a deleted style.
    return deferredIcon([style = QPointer<QStyle>(const_cast<QStyle*>(baseStyle())), standardIcon, kept,
                         owner = QPointer<QWidget>(const_cast<QWidget*>(widget))] {
        return style ? style->standardIcon(standardIcon, kept ? &*kept : nullptr, owner) : QIcon();
    });
}

namespace {

class ThinScrollBarStyle : public QProxyStyle {
public:
    ThinScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // 8 is the bar's whole thickness; 24 is the shortest the handle may get, so it stays easy to
    // grab on a long list.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return 8;
        if (metric == PM_ScrollBarSliderMin)
            return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect all = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? all.height() : all.width();
        // The handle's share of the track is the page's share of the whole.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int handle = length;
        if (range > 0)
            handle = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
        // The lower bound is capped at the length, so a track shorter than 24 still has low ≤ high
        // and the handle then fills it.
        handle = std::clamp(handle, std::min(length, pixelMetric(PM_ScrollBarSliderMin, option, widget)), length);
        // The handle moves over the track left free, 150 in the example above; upsideDown reverses
        // the direction.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle,
                                                  bar->upsideDown);
        const auto span = [&](int from, int size) {
            return vertical ? QRect(all.x(), all.y() + from, all.width(), size)
                            : QRect(all.x() + from, all.y(), size, all.height());
        };
        switch (part) {
        case SC_ScrollBarSlider: return span(start, handle);
        case SC_ScrollBarSubPage: return span(0, start);
        // The page after the handle is whatever remains; in the example a handle at 0 leaves 200 −
        // 0 − 50 = 150.
        case SC_ScrollBarAddPage: return span(start + handle, length - start - handle);
        case SC_ScrollBarGroove: return all;
        default: return {}; // no arrows
        }
    }

    // Nothing but the handle is painted for a scroll bar, so there is no groove and the widget
    // behind shows through.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control != CC_ScrollBar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // An empty handle rectangle, as on a track of length 0, draws nothing at all.
        if (handle.isEmpty())
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(handle), 3, 3);
        painter->fillPath(shape, QColor(255, 255, 255, 50));
        painter->restore();
    }
};

class BrandMenuBarStyle : public QProxyStyle {
public:
    BrandMenuBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    static QColor fill() { return Brand::deepest(); }
    static QColor text() { return Brand::ink(); }

    // Zero margins let the items and the empty area run edge to edge, so the fill covers the whole
    // bar.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_MenuBarPanelWidth:
        case PM_MenuBarVMargin:
        case PM_MenuBarHMargin: return 0;
        default: return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type != CT_MenuBarItem || !item)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        // The title with 10 points either side and 4 above and below; the
        // hairline runs along the last row, under a lit title's tint.
        const QSize title = item->fontMetrics.size(Qt::TextShowMnemonic | Qt::TextSingleLine, item->text);
        // A title measuring 40 × 16 gives an item of 60 × 24.
        return {title.width() + 20, title.height() + 8};
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element != CE_MenuBarItem && element != CE_MenuBarEmptyArea) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QRect all = option->rect;
        painter->fillRect(all, fill());
        // The hairline is the rectangle's last row, drawn in white at an alpha of 20.
        painter->fillRect(QRect(all.left(), all.bottom(), all.width(), 1), QColor(255, 255, 255, 20));
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // The empty area gets only the fill and the hairline; so does an item whose option is not
        // a menu item option.
        if (element == CE_MenuBarEmptyArea || !item)
            return;
        // A disabled title is never lit, even while it is hovered or open.
        const bool lit = (item->state & State_Selected) && (item->state & State_Enabled);
        if (lit) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(all), 4, 4);
            painter->fillPath(shape, withOpacity(Brand::gold(), 56 / 255.0));
            painter->restore();
        }
        int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
        // The hint is asked through proxy(), so an outer style can decide whether underlines show;
        // when it says no, the mnemonic is hidden but still works as a shortcut.
        if (!proxy()->styleHint(SH_UnderlineShortcut, item, widget))
            flags |= Qt::TextHideMnemonic;
        painter->save();
        painter->setPen(text());
        painter->drawText(all, flags, item->text);
        painter->restore();
    }
};

// QWidget::setStyle does not take ownership, so the style is parented to the application and lives
// until it ends. The QPointer turns null if the style is ever deleted, and the next call then
// makes a new one. Each caller keeps its own static pointer, so there is one instance per kind of
// style.
QStyle* sharedStyle(QPointer<QStyle>& kept, QStyle* (*make)())
{
    if (!kept) {
        kept = make();
        kept->setParent(qApp);
    }
    return kept;
}

} // namespace

void makeBrandMenuBar(QMenuBar* bar)
{
    static QPointer<QStyle> style;
    bar->setStyle(sharedStyle(style, [] () -> QStyle* { return new BrandMenuBarStyle; }));
    // The palette gets the same fill and text colours as the style, so anything Fusion still draws
    // from the palette matches the custom painting.
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, BrandMenuBarStyle::fill());
    palette.setColor(QPalette::WindowText, BrandMenuBarStyle::text());
    palette.setColor(QPalette::ButtonText, BrandMenuBarStyle::text());
    bar->setPalette(palette);
}

void makeThinScrollBar(QScrollBar* bar)
{
    static QPointer<QStyle> style;
    bar->setStyle(sharedStyle(style, [] () -> QStyle* { return new ThinScrollBarStyle; }));
}

} // namespace dravelyn

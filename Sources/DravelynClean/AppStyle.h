#pragma once
// The application's widget style: Qt's Fusion, unchanged to the eye, except
// that the toolbar and menu bar overflow buttons' icons are made only when
// one is first drawn or measured. Qt makes them by reading pictures, and its
// picture reader loads every image-format plugin and their libraries first,
// which the main window's menu bar paid for before the window could appear
// (the button itself shows only when the bar overflows). Main thread only,
// like every QStyle.

#include <QProxyStyle>

class QMenuBar;
class QScrollBar;

namespace dravelyn {

class AppStyle : public QProxyStyle {
public:
    AppStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Gives a vertical scroll bar the brand's thin look: 8 points wide, no
// arrows or track, a translucent white handle with rounded ends. Drawn by a
// style of its own, not a style sheet: the sidebar's bar is made before the
// window first appears, and a sheet costs a millisecond there.
void makeThinScrollBar(QScrollBar* bar);

// Gives the window's menu bar the brand's look: the darkest purple with a
// hairline beneath, light titles, and the open or hovered title on a gold
// tint. Drawn by a style of its own for the same reason.
void makeBrandMenuBar(QMenuBar* bar);

} // namespace dravelyn

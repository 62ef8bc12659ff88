#pragma once
// The application's widget style: Qt's Fusion, unchanged to the eye, except
// that the toolbar and menu bar overflow buttons' icons are made only when
// one is first drawn or measured. Qt makes them by reading pictures, and its
// picture reader loads every image-format plugin and their libraries first,
// which the main window's menu bar paid for before the window could appear
// (the button itself shows only when the bar overflows). Main thread only,
// like every QStyle.

#include <QProxyStyle>

namespace dravelyn {

class AppStyle : public QProxyStyle {
public:
    AppStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace dravelyn

#include "AppStyle.h"
#include "DeferredIcon.h"

#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

#include <optional>

namespace dravelyn {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The caller's option and widget may be gone when the icon is made: keep
    // a copy of the one (its direction is what the icon depends on) and a
    // guarded pointer to the other.
    std::optional<QStyleOption> kept;
    if (option)
        kept = *option;
    return deferredIcon([style = QPointer<QStyle>(const_cast<QStyle*>(baseStyle())), standardIcon, kept,
                         owner = QPointer<QWidget>(const_cast<QWidget*>(widget))] {
        return style ? style->standardIcon(standardIcon, kept ? &*kept : nullptr, owner) : QIcon();
    });
}

} // namespace dravelyn

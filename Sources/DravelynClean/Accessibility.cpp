#include "Accessibility.h"

#include "LineLimitedText.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace dravelyn::Accessibility {

namespace {

// Wrapped text read as a label: its whole text, not only the lines that fit.
class LineLimitedTextInterface : public QAccessibleWidget {
public:
    explicit LineLimitedTextInterface(LineLimitedText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const LineLimitedText*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* paintedWidgets(const QString&, QObject* object)
{
    if (auto* text = qobject_cast<LineLimitedText*>(object))
        return new LineLimitedTextInterface(text);
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(paintedWidgets);
        return true;
    }();
    static_cast<void>(installed);
}

void nameChanged(QWidget* widget)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace dravelyn::Accessibility

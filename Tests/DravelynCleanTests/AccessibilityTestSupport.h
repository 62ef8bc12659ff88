#pragma once
// Walks the accessibility tree of a widget, as a screen reader sees it over
// the accessibility bus: every visible interface, children recursively.

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace dravelyn::test {

// Calls `visit` with every visible interface under `root` (itself included)
// and the trail of roles and class names that leads to it.
inline void walkAccessible(QAccessibleInterface* root,
                           const std::function<void(QAccessibleInterface*, const QString& trail)>& visit,
                           const QString& trail = QString(), int depth = 0)
{
    if (!root || !root->isValid() || root->state().invisible || depth > 64)
        return;
    QString here = trail + QLatin1Char('/') + QString::number(int(root->role()), 16);
    if (root->object())
        here += QLatin1Char(':') + QLatin1String(root->object()->metaObject()->className());
    visit(root, here);
    for (int i = 0; i < root->childCount(); ++i)
        walkAccessible(root->child(i), visit, here, depth + 1);
}

// The controls a screen reader can land on that have no name: focusable
// interfaces (rows of lists included) whose name is empty.
inline QStringList namelessControls(QWidget* widget)
{
    QStringList nameless;
    walkAccessible(QAccessible::queryAccessibleInterface(widget), [&](QAccessibleInterface* iface, const QString& trail) {
        if (iface->state().focusable && iface->text(QAccessible::Name).trimmed().isEmpty())
            nameless << trail;
    });
    return nameless;
}

// The interface under `widget` whose name is `name`, if any.
inline QAccessibleInterface* findAccessible(QWidget* widget, const QString& name)
{
    QAccessibleInterface* found = nullptr;
    walkAccessible(QAccessible::queryAccessibleInterface(widget), [&](QAccessibleInterface* iface, const QString&) {
        if (!found && iface->text(QAccessible::Name) == name)
            found = iface;
    });
    return found;
}

} // namespace dravelyn::test

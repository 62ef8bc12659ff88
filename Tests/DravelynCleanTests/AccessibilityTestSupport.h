#pragma once
// Walks the accessibility tree of a widget, as a screen reader sees it over
// the accessibility bus: every visible interface, children recursively.

#include <gtest/gtest.h>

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

// Does what a screen reader or voice control does to flip a control: the
// interface's toggle action (no click, no key). Fails the test when the
// control offers no such action.
inline void toggleByReader(QAccessibleInterface* iface)
{
    ASSERT_NE(iface, nullptr);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr) << iface->text(QAccessible::Name).toStdString();
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        << iface->text(QAccessible::Name).toStdString();
    actions->doAction(QAccessibleActionInterface::toggleAction());
}

inline void toggleByReader(QWidget* control)
{
    toggleByReader(QAccessible::queryAccessibleInterface(control));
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

// Saves how the widget looks, to look at by eye, when DRAVELYN_SAVE_GRABS
// names a folder; the file name carries the interface's language.
inline void saveGrab(QWidget* widget, const QString& name)
{
    const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS");
    if (folder.isEmpty())
        return;
    const QString language = qEnvironmentVariable("LANGUAGE").left(2);
    widget->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name
                        + (language.isEmpty() ? QString() : QLatin1Char('-') + language) + QStringLiteral(".png"));
}

} // namespace dravelyn::test

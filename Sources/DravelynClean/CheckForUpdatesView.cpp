/*
 * Mirrors the updater's permission into a menu action. The view model copies the flag when it is
 * built and on each change signal, and re-emits only real changes. The action's enabled state
 * follows that signal. Triggering it asks for a check over the window that shows the action.
 */
#include "CheckForUpdatesView.h"

#include "DravelynCore/Strings.h"

#include <QApplication>

namespace dravelyn {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater& updater, QObject* parent) : QObject(parent)
{
    connect(&updater, &Updater::canCheckForUpdatesChanged, this, &CheckForUpdatesViewModel::assign);
    assign(updater.canCheckForUpdates());
}

void CheckForUpdatesViewModel::assign(bool value)
{
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    emit canCheckForUpdatesChanged(value);
}

CheckForUpdatesView::CheckForUpdatesView(Updater& updater, QObject* parent)
    : QAction(S::updatesCheck(), parent), m_viewModel(new CheckForUpdatesViewModel(updater, this)), m_updater(&updater)
{
    setMenuRole(QAction::ApplicationSpecificRole);
    setEnabled(m_viewModel->canCheckForUpdates());
    connect(m_viewModel, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    connect(this, &QAction::triggered, this, [this] {
        // m_updater is a QPointer, so once the updater is destroyed a trigger does nothing.
        if (m_updater && m_viewModel->canCheckForUpdates())
            m_updater->checkForUpdates(windowOf(this));
    });
}

QWidget* CheckForUpdatesView::windowOf(const QAction* action)
{
    for (QObject* object : action->associatedObjects()) {
        auto* widget = qobject_cast<QWidget*>(object);
        // A menu is a popup window of its own: its owner is the window.
        while (widget && widget->windowType() == Qt::Popup)
            widget = widget->parentWidget();
        if (widget)
            return widget->window();
    }
    // Reached when no associated object is a widget, or when every popup chain ends without a
    // parent widget.
    return QApplication::activeWindow();
}

} // namespace dravelyn

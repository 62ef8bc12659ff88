#pragma once
// The "Check for Updates…" menu command and the model that mirrors whether
// the updater allows a check now.

#include "Updater.h"

#include <QAction>
#include <QObject>
#include <QPointer>

namespace dravelyn {

class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
public:
    // Follows the updater's flag: its current value at once, then every change.
    explicit CheckForUpdatesViewModel(Updater& updater, QObject* parent = nullptr);
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void assign(bool value);
    bool m_canCheckForUpdates = false;
};

// A menu action: disabled while no check may start; triggering it asks the
// updater for a user-initiated check over the window whose menu holds it.
class CheckForUpdatesView : public QAction {
    Q_OBJECT
public:
    CheckForUpdatesView(Updater& updater, QObject* parent = nullptr);
    CheckForUpdatesViewModel& viewModel() { return *m_viewModel; }

    // The window an action was triggered in: the one whose menu bar (or
    // other widget) shows it, else the active window.
    static QWidget* windowOf(const QAction* action);

private:
    CheckForUpdatesViewModel* m_viewModel;
    QPointer<Updater> m_updater;
};

} // namespace dravelyn

#pragma once
// The software-update component. The program relies on three things only:
// it is started at launch (or not), it tells whether a user-initiated check
// may start now, and it runs that check with its own interface.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace dravelyn {

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    using QObject::QObject;
    ~Updater() override = default;

    virtual void start() = 0;
    virtual bool isStarted() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    // The user asked for a check from `window` (none: no window); the
    // updater shows its own dialogs, over that window.
    virtual void checkForUpdates(QWidget* window) = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);
};

// On Linux the program is installed and updated by the system's package
// manager, so there is nothing to download here: a check says where updates
// come from, and never claims that the program is up to date. Its dialog is
// a child of the window the check was asked from.
class PackageManagerUpdater : public Updater {
    Q_OBJECT
public:
    using Updater::Updater;

    void start() override;
    bool isStarted() const override { return m_started; }
    bool canCheckForUpdates() const override { return m_started && !m_checking; }
    void checkForUpdates(QWidget* window) override;

    // The text of the check's dialog, in the language of the interface.
    static QString checkMessage();
    // The dialog of the check under way; none between checks.
    QWidget* dialog() const { return m_dialog; }

private:
    void setChecking(bool checking);

    bool m_started = false;
    bool m_checking = false;
    QPointer<QWidget> m_dialog;
};

// Owns the updater for the life of the process and starts it at creation
// when the program has an identifier (its desktop-entry id, fixed when it is
// built, so in practice always).
class UpdaterController : public QObject {
    Q_OBJECT
public:
    UpdaterController(bool startingUpdater, QObject* parent = nullptr);
    Updater& updater() { return *m_updater; }

private:
    Updater* m_updater;
};

} // namespace dravelyn

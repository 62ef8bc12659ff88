#pragma once
// One running copy of the program per user.
//
// The first copy takes a lock ("dravelyn-clean.lock", flock) in the user's
// runtime folder and, once its application object exists, listens on a
// local socket beside it (plain POSIX sockets watched by the event loop, so
// that the program needs no networking library). A later start finds the lock taken, connects to
// that socket, asks the running copy to show a window and exits; it needs no
// application object for that, so it exits before showing anything. The
// kernel lets the lock go when a copy ends, however it ends, so a crashed
// copy never blocks the next start.
//
// Where no runtime folder or socket can be used, the copy runs on its own;
// the history file stays safe then too (HistoryModel merges every save).
// Main thread only.

#include "DravelynPlatform/UniqueFd.h"

#include <QObject>

#include <filesystem>

namespace dravelyn {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // In the user's runtime folder ($XDG_RUNTIME_DIR when it is private).
    explicit SingleInstance(QObject* parent = nullptr);
    // In another folder (tests).
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    static std::filesystem::path defaultFolder();

    // True when another copy runs and took the request to show itself: this
    // one should exit. False when this copy is the first (or must run on its
    // own). Blocks briefly while a copy that holds the lock is still starting.
    bool handOffToRunningCopy();

    // Starts taking requests from later starts; call it once the application
    // object exists. Does nothing unless this copy is the first.
    void listen();

    bool isFirst() const { return m_lock.valid(); }

signals:
    // A later start asked this copy to show a window.
    void activationRequested();

private:
    void acceptRequests();

    std::filesystem::path m_folder;
    UniqueFd m_lock;
    UniqueFd m_listener;
};

} // namespace dravelyn

#pragma once
// One running copy of the program per user.
//
// The first copy takes a lock ("dravelyn-clean.lock", flock) in the user's
// runtime folder and, once its application object exists, listens on a
// local socket beside it (plain POSIX sockets watched by the event loop, so
// that the program needs no networking library). A later start finds the
// lock taken, connects to that socket, asks the running copy to show a
// window and exits once the copy answers that it will; it needs no
// application object for that, so it exits before showing anything. The
// kernel lets the lock go when a copy ends, however it ends, so a crashed
// copy never blocks the next start, and a copy that quits lets both go
// before it waits for anything.
//
// A copy that does not answer within a bounded time (stopped, or stuck in
// the kernel on a mount that went away) is not trusted: the later start
// runs on its own and says why. A copy that finds no runtime folder or
// socket it can use runs on its own too. The history file stays safe with
// two copies (HistoryModel merges every save). Main thread only.

#include "DravelynPlatform/UniqueFd.h"

#include <QObject>

#include <filesystem>
#include <string>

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

    // How long a later start waits for a copy that holds the lock to take
    // its request, and then for the copy's answer.
    static constexpr int answerWaitMs = 2000;

    // True when another copy runs and answered that it will show a window:
    // this one should exit. False when this copy is the first, or must run on its
    // own (handOffProblem() then says why when another copy holds the lock).
    // Waits at most answerWaitMs for a copy that is still starting, and at
    // most answerWaitMs for its answer.
    bool handOffToRunningCopy();
    // Why the last hand-off did not happen although another copy holds the
    // lock; empty otherwise.
    const std::string& handOffProblem() const { return m_handOffProblem; }

    // Starts taking requests from later starts; call it once the application
    // object exists. Does nothing unless this copy is the first.
    void listen();

    bool isFirst() const { return m_lock.valid(); }

    // Stops taking requests and lets the lock go, so that the next start is
    // the first copy; done first thing when the program quits.
    void release();

signals:
    // A later start asked this copy to show a window.
    void activationRequested();

private:
    void acceptRequests();

    std::filesystem::path m_folder;
    UniqueFd m_lock;
    UniqueFd m_listener;
    std::string m_handOffProblem;
};

} // namespace dravelyn

#pragma once
// The applications using the most memory, for the dashboard.
//
// `MemoryMonitor` lists the user's regular running applications (see
// RunningApplication.h) other than this program, largest memory footprint
// first, at most six; refreshes the list every 3 seconds while its card is on
// screen; and asks an application to quit through the handle taken when the
// list was read, so the request never reaches a later process that got the
// same number. `MemoryConsumersCard` is the card.
//
// Main thread only. The list is read on a pool thread — reading a process's
// environment can wait as long as that process holds its memory lock — one
// read at a time, and delivered back queued; a refresh asked for while a
// read runs is made once that read is in. The read, the timer and the
// delayed refresh after a quit hold the monitor only weakly, and a read
// still running when the monitor goes is dropped: the source must own what
// it reads (the standard one holds nothing).

#include "DravelynPlatform/RunningApplication.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

class QTimer;
class QVBoxLayout;

namespace dravelyn {

class MemoryMonitor : public QObject {
    Q_OBJECT
public:
    struct Consumer {
        pid_t id = 0;
        QString name;  // the application's name, or "—"
        qint64 bytes = 0;
        RunningApplication app;
    };

    // The running applications in the order the system gives them.
    using Source = std::function<std::vector<RunningApplication>()>;

    // The user's applications, measured from /proc.
    explicit MemoryMonitor(QObject* parent = nullptr);
    // Applications from `source`, leaving out the process `ownPid` (tests).
    MemoryMonitor(Source source, pid_t ownPid, QObject* parent = nullptr);
    ~MemoryMonitor() override;

    const std::vector<Consumer>& consumers() const { return m_consumers; }

    // Reads the list on a pool thread, then publishes it (consumersChanged).
    void refresh(int limit);
    // Refreshes at once and every `interval` seconds, unless already started.
    void start(double interval);
    void stop();
    // Asks the application to quit; the list is refreshed 1.2 seconds later
    // and left as it is until then.
    void quit(const Consumer& consumer);

    // The refresh timer; null while stopped.
    const QTimer* timer() const { return m_timer; }

    static constexpr int listLimit = 6;
    static constexpr int quitRefreshDelayMs = 1200;

    // The list of `applications`: the regular, running ones other than
    // `ownPid` with a footprint above 0, largest first (equal footprints in
    // the given order), at most `limit`.
    static std::vector<Consumer> select(const std::vector<RunningApplication>& applications, pid_t ownPid, int limit);

signals:
    // The list was read and replaced.
    void consumersChanged();

private:
    void publish(const std::vector<RunningApplication>& applications, int limit);

    Source m_source;
    pid_t m_ownPid;
    std::vector<Consumer> m_consumers;
    bool m_reading = false;
    // Another refresh was asked for while a read ran, with this limit.
    std::optional<int> m_readAgain;
    QTimer* m_timer = nullptr;
};

class MemoryConsumersCard : public QWidget {
    Q_OBJECT
public:
    explicit MemoryConsumersCard(MemoryMonitor* monitor, QWidget* parent = nullptr);

    // The rows now shown, for tests.
    struct Row {
        QWidget* row = nullptr;
        QWidget* quit = nullptr;
        QString name;
        QString size;
    };
    const std::vector<Row>& rows() const { return m_rows; }
    // "No data." while the list is empty.
    QWidget* emptyNote() const { return m_empty; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    QPointer<MemoryMonitor> m_monitor;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_empty = nullptr;
    std::vector<Row> m_rows;
};

} // namespace dravelyn

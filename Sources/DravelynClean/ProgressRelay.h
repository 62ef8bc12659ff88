#pragma once
// Carries the progress reports of one background job to the main thread.
//
// The worker reports as often as it likes, from any thread; the newest
// report waits in one slot and at most one delivery is pending on the main
// thread, applied at most about once per interval. finish(), on the main
// thread when the job's result arrives, applies the report still waiting
// first, so the last report of a job always comes before its result;
// reports after finish() are dropped. Coalescing never changes a result or a
// count: only reports that a newer one replaced are skipped.
//
// The relay holds nothing of its receiver but the apply function, which
// should hold its model weakly.

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/Scanner.h"

#include <QMutex>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dravelyn {

class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
    struct Token {};

public:
    // Runs on the main thread with each delivered report.
    using Apply = std::function<void(const ScanProgress&)>;

    static std::shared_ptr<ProgressRelay> make(Apply apply,
                                               std::chrono::milliseconds interval = std::chrono::milliseconds(30));
    ProgressRelay(Token, Apply apply, std::chrono::milliseconds interval);

    // The callback to hand to a scanner or the cleaner; it keeps the relay.
    ProgressCallback callback();

    // Any thread.
    void report(const ScanProgress& progress);

    // Main thread: applies the waiting report, if any, and closes the relay.
    void finish();

private:
    void deliver();

    const Apply m_apply;
    const std::chrono::milliseconds m_interval;
    QMutex m_lock;
    std::optional<ScanProgress> m_waiting;
    bool m_deliveryPending = false;
    bool m_closed = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastApplied; // main thread only
};

} // namespace dravelyn

/*
 * Coalesces progress reports from worker threads into throttled deliveries on the main thread.
 * report() stores the newest report under the lock and queues deliver() on the application object
 * only when no delivery is pending yet. deliver() applies the waiting report, or, when the last
 * apply was less than the interval ago, comes back later on a timer. finish() closes the relay and
 * applies what still waits; a delivery queued before that then finds the relay closed and only
 * clears its pending flag.
 */
#include "ProgressRelay.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

namespace dravelyn {

std::shared_ptr<ProgressRelay> ProgressRelay::make(Apply apply, std::chrono::milliseconds interval)
{
    return std::make_shared<ProgressRelay>(Token{}, std::move(apply), interval);
}

ProgressRelay::ProgressRelay(Token, Apply apply, std::chrono::milliseconds interval)
    : m_apply(std::move(apply)), m_interval(interval)
{
}

ProgressCallback ProgressRelay::callback()
{
    // The callback, each queued delivery and each timer hold the relay, so it lives as long as any
    // of them.
    return [self = shared_from_this()](const ScanProgress& progress) { self->report(progress); };
}

void ProgressRelay::report(const ScanProgress& progress)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_closed)
            return;
        m_waiting = progress;
        if (m_deliveryPending)
            return;
        m_deliveryPending = true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
}

void ProgressRelay::deliver()
{
    const auto now = std::chrono::steady_clock::now();
    std::optional<ScanProgress> progress;
    {
        QMutexLocker locker(&m_lock);
        if (m_closed) {
            m_deliveryPending = false;
            return;
        }
        if (m_lastApplied && now - *m_lastApplied < m_interval) {
            // Too soon after the last one: come back when the interval is
            // over and take whatever is newest then.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_interval - (now - *m_lastApplied));
            locker.unlock();
            QTimer::singleShot(wait, QCoreApplication::instance(), [self = shared_from_this()] {
                // Clearing the last time makes the retried deliver() apply at once instead of
                // measuring the interval again.
                self->m_lastApplied.reset();
                self->deliver();
            });
            return;
        }
        progress = std::exchange(m_waiting, std::nullopt);
        m_deliveryPending = false;
    }
    m_lastApplied = now;
    if (progress && m_apply)
        m_apply(*progress);
}

void ProgressRelay::finish()
{
    std::optional<ScanProgress> progress;
    {
        QMutexLocker locker(&m_lock);
        m_closed = true;
        progress = std::exchange(m_waiting, std::nullopt);
    }
    if (progress && m_apply)
        m_apply(*progress);
}

} // namespace dravelyn

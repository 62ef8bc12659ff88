#pragma once
// The process's one source of memory and disk figures for the menu-bar panel
// and the dashboard gauges. Polling starts on the first start() and then runs
// for the rest of the process on one repeating timer.
//
// Main thread only.

#include "DravelynCore/SystemStats.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace dravelyn {

class StatsModel : public QObject {
    Q_OBJECT
public:
    using Sampler = std::function<SystemStats()>;

    // Takes the first sample at once; starts no timer.
    explicit StatsModel(QObject* parent = nullptr);
    // The same with another source of samples (tests count or script them).
    explicit StatsModel(Sampler sampler, QObject* parent = nullptr);

    const SystemStats& stats() const { return m_stats; }

    // Samples at once and starts polling every `interval` seconds, unless a
    // timer already runs: then nothing happens, whatever the interval.
    void start(double interval);

    // The polling timer; null until the first start().
    const QTimer* timer() const { return m_timer; }

signals:
    void statsChanged();

private:
    void refresh();

    Sampler m_sampler;
    SystemStats m_stats;
    QTimer* m_timer = nullptr;
};

} // namespace dravelyn

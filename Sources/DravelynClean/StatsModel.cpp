#include "StatsModel.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace dravelyn {

StatsModel::StatsModel(QObject* parent) : StatsModel([] { return SystemStats::current(); }, parent) {}

StatsModel::StatsModel(Sampler sampler, QObject* parent)
    : QObject(parent), m_sampler(std::move(sampler)), m_stats(m_sampler())
{
}

void StatsModel::start(double interval)
{
    if (m_timer)
        return;
    refresh();

    // Whole milliseconds, at least one, so a tiny or odd interval never makes
    // a busy loop or an invalid timer.
    const double ms = std::isfinite(interval) ? std::clamp(interval * 1000.0, 1.0, 24.0 * 3600.0 * 1000.0) : 3000.0;
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(int(std::lround(ms)));
    // The refresh runs as a job of its own on the main thread and checks that
    // the model still exists.
    QPointer<StatsModel> weak(this);
    connect(m_timer, &QTimer::timeout, this, [weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [weak] { if (weak) weak->refresh(); }, Qt::QueuedConnection);
    });
    m_timer->start();
}

void StatsModel::refresh()
{
    m_stats = m_sampler();
    emit statsChanged();
}

} // namespace dravelyn

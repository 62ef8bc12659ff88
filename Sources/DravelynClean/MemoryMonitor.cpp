/*
 * Reads the user's running applications on the blocking pool, turns them into a largest-first list
 * of consumers, and shows that list in a card of reused rows. `refresh` allows one read at a time.
 * The pool task posts its result, queued, to the application object, and `publish` runs on the
 * main thread only if the monitor still exists; it then starts the one refresh asked for
 * meanwhile. `start` and `stop` own a timer that refreshes at a fixed interval, and the card calls
 * them when it is shown and hidden. Quitting sends `terminate` through the consumer's handle and
 * schedules a later refresh.
 */
#include "MemoryMonitor.h"

#include "ElidedLabel.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <unistd.h>

namespace dravelyn {

namespace {

// An application's icon: a file named by its absolute path, else the icon
// theme's; an empty square when neither has it.
QPixmap applicationIcon(const QString& icon, int side)
{
    // The empty square is twice `side` with a device pixel ratio of 2, so it lays out at the same
    // logical size as a found icon drawn at 2.0: side 22 gives a 44×44 pixmap shown as 22×22.
    QPixmap empty(side * 2, side * 2);
    empty.fill(Qt::transparent);
    empty.setDevicePixelRatio(2);
    if (icon.isEmpty())
        return empty;
    QIcon found;
    // An absolute path is used only when it names an existing regular file; otherwise `found`
    // stays null and the empty square is returned.
    if (icon.startsWith(QLatin1Char('/'))) {
        if (QFileInfo(icon).isFile())
            found = QIcon(icon);
    } else {
        found = QIcon::fromTheme(icon);
    }
    if (found.isNull())
        return empty;
    QPixmap pixmap = found.pixmap(QSize(side, side), 2.0);
    // An icon that yields a null pixmap also falls back to the empty square, so callers always get
    // a pixmap of the expected size.
    return pixmap.isNull() ? empty : pixmap;
}

} // namespace

// ---------------------------------------------------------------------------
// MemoryMonitor

MemoryMonitor::MemoryMonitor(QObject* parent)
    // The languages are taken here: the list is read on a pool thread.
    : MemoryMonitor(
          [languages = QLocale::system().uiLanguages()] { return RunningApplication::list(::getuid(), languages); },
          ::getpid(), parent)
{
}

// The source is kept as given; a null source makes every read an empty list (see `refresh`).
MemoryMonitor::MemoryMonitor(Source source, pid_t ownPid, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_ownPid(ownPid)
{
}

MemoryMonitor::~MemoryMonitor() = default;

std::vector<MemoryMonitor::Consumer> MemoryMonitor::select(const std::vector<RunningApplication>& applications,
                                                           pid_t ownPid, int limit)
{
    std::vector<Consumer> consumers;
    for (const RunningApplication& application : applications) {
        // Leaves out applications that are not regular, have terminated, or are this program
        // itself.
        if (!application.regular || application.terminated || application.pid == ownPid)
            continue;
        // An unmeasured or zero footprint is skipped, so such an application never takes a row.
        if (!application.footprint || *application.footprint == 0)
            continue;
        Consumer consumer;
        consumer.id = application.pid;
        consumer.name = application.localizedName.value_or(QStringLiteral("—"));
        // The footprint is unsigned 64-bit; it is clamped to the qint64 maximum so a huge value
        // cannot turn negative.
        consumer.bytes = qint64(std::min<quint64>(*application.footprint, quint64(std::numeric_limits<qint64>::max())));
        consumer.app = application;
        consumers.push_back(std::move(consumer));
    }
    // A stable sort keeps the source order among equal sizes: two applications of 100 MB stay in
    // the order given.
    std::stable_sort(consumers.begin(), consumers.end(),
                     [](const Consumer& a, const Consumer& b) { return a.bytes > b.bytes; });
    // A negative limit keeps every consumer and 0 empties the list; with 9 consumers and limit 6,
    // the six largest remain.
    if (limit >= 0 && consumers.size() > std::size_t(limit))
        consumers.resize(std::size_t(limit));
    return consumers;
}

void MemoryMonitor::refresh(int limit)
{
    // While a read runs only the latest requested limit is kept, so several refreshes during one
    // read collapse into a single later read.
    if (m_reading) {
        m_readAgain = limit;
        return;
    }
    m_reading = true;
    // The source is copied into the task, and the monitor is held through a QPointer so the task
    // never keeps it alive; the returned future is dropped.
    static_cast<void>(QtConcurrent::run(&blockingPool(), [source = m_source, monitor = QPointer<MemoryMonitor>(this), limit] {
        std::vector<RunningApplication> applications;
        // An exception from the source counts as an empty list, so a result is still posted and
        // `m_reading` is still cleared.
        try {
            if (source)
                applications = source();
        } catch (...) {
            applications.clear();
        }
        // The result is posted to the application object rather than the monitor, which may be
        // destroyed by then; during shutdown, with no application, it is dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [monitor, limit, applications = std::move(applications)] {
                // Checked on the main thread, so a monitor destroyed while the read ran is never
                // touched.
                if (monitor)
                    monitor->publish(applications, limit);
            },
            Qt::QueuedConnection);
    }));
}

void MemoryMonitor::publish(const std::vector<RunningApplication>& applications, int limit)
{
    // Cleared before the follow-up refresh so that refresh starts a new read instead of queueing
    // again.
    m_reading = false;
    m_consumers = select(applications, m_ownPid, limit);
    emit consumersChanged();
    // `exchange` empties the pending request before `refresh` runs, so it is taken exactly once.
    if (const std::optional<int> again = std::exchange(m_readAgain, std::nullopt))
        refresh(*again);
}

void MemoryMonitor::start(double interval)
{
    // A second `start` is ignored, even with a different interval.
    if (m_timer)
        return;
    refresh(listLimit);
    m_timer = new QTimer(this);
    // Seconds are rounded to milliseconds: 3.0 gives 3000.
    m_timer->setInterval(int(std::lround(interval * 1000)));
    connect(m_timer, &QTimer::timeout, this, [this] { refresh(listLimit); });
    m_timer->start();
}

void MemoryMonitor::stop()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // The pointer is cleared at once, so a later `start` builds a new timer instead of returning
    // early.
    m_timer->deleteLater();
    m_timer = nullptr;
}

void MemoryMonitor::quit(const Consumer& consumer)
{
    // The application may ask its user first, or decline; nothing is read back.
    if (consumer.app.handle)
        consumer.app.handle->terminate();
    // Tied to `this`, so the delayed refresh is dropped if the monitor is destroyed first.
    QTimer::singleShot(quitRefreshDelayMs, this, [this] { refresh(listLimit); });
}

// ---------------------------------------------------------------------------
// MemoryConsumersCard

namespace {

// One row of the card; kept and filled again at every refresh, so that the
// keyboard focus stays on its Quit button.
class ConsumerRow : public QWidget {
public:
    ConsumerRow()
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(10);
        m_icon = new QLabel;
        m_icon->setFixedSize(22, 22);
        m_icon->setScaledContents(true);
        layout->addWidget(m_icon, 0, Qt::AlignVCenter);
        m_name = new ElidedLabel(QString(), Brand::ink());
        m_name->setFont(textStyleFont(TextStyle::body));
        m_name->setElideMode(Qt::ElideMiddle);
        layout->addWidget(m_name, 1, Qt::AlignVCenter);
        QFont callout = textStyleFont(TextStyle::callout, QFont::DemiBold);
        m_size = plainLabel(QString(), callout, Brand::gold());
        layout->addWidget(m_size, 0, Qt::AlignVCenter);
        m_quit = new BrandButton(S::memoryQuitApp(), GhostButtonStyle{Brand::lavender()});
        m_quit->setFont(textStyleFont(TextStyle::callout, QFont::Medium));
        layout->addWidget(m_quit, 0, Qt::AlignVCenter);
    }

    void fill(const MemoryMonitor::Consumer& consumer)
    {
        // The row keeps its own copy of the consumer, so Quit acts on the handle of the
        // application shown, even if the list is read again before the click.
        m_consumer = consumer;
        m_icon->setPixmap(applicationIcon(consumer.app.icon, 22));
        m_name->setText(consumer.name);
        m_size->setText(ByteFormatter::memory(consumer.bytes));
        // The accessible name carries the application's name, so each Quit button is told apart.
        m_quit->setAccessibleName(S::memoryQuitApp() + QStringLiteral(": ") + consumer.name);
    }

    const MemoryMonitor::Consumer& consumer() const { return m_consumer; }
    BrandButton* quitButton() const { return m_quit; }
    QString name() const { return m_name->text(); }
    QString size() const { return m_size->text(); }

private:
    MemoryMonitor::Consumer m_consumer;
    QLabel* m_icon = nullptr;
    ElidedLabel* m_name = nullptr;
    QLabel* m_size = nullptr;
    BrandButton* m_quit = nullptr;
};

} // namespace

// Builds `listLimit` hidden rows up front and only shows, fills or hides them afterwards; no row
// is created or destroyed later.
MemoryConsumersCard::MemoryConsumersCard(MemoryMonitor* monitor, QWidget* parent) : QWidget(parent), m_monitor(monitor)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconChip(QStringLiteral("memorychip.fill"), false, 34), 0, Qt::AlignVCenter);
    header->addWidget(plainLabel(S::memoryTopConsumers(), textStyleFont(TextStyle::headline), Brand::ink()), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);

    m_empty = plainLabel(S::memoryNoData(), textStyleFont(TextStyle::caption), Brand::muted());
    column->addWidget(m_empty);
    m_list = new QVBoxLayout;
    m_list->setSpacing(12);
    column->addLayout(m_list);
    for (int index = 0; index < MemoryMonitor::listLimit; ++index) {
        auto* row = new ConsumerRow;
        // The row's consumer is read at click time, so each refill is followed; with the monitor
        // gone the click does nothing.
        connect(row->quitButton(), &QAbstractButton::clicked, this, [this, row] {
            if (m_monitor)
                m_monitor->quit(row->consumer());
        });
        row->hide();
        m_list->addWidget(row);
    }

    outer->addWidget(brandCard(body, false, 16));
    connect(m_monitor, &MemoryMonitor::consumersChanged, this, &MemoryConsumersCard::rebuild);
    // The first rebuild sets the empty note from the current list before any read arrives.
    rebuild();
}

void MemoryConsumersCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repeated show events do not restart a running timer, because `start` returns early.
    if (m_monitor)
        m_monitor->start(3.0);
}

void MemoryConsumersCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A read already running still publishes after the timer stops.
    if (m_monitor)
        m_monitor->stop();
}

void MemoryConsumersCard::rebuild()
{
    if (!m_monitor)
        return;
    const std::vector<MemoryMonitor::Consumer>& consumers = m_monitor->consumers();
    // `m_rows` is rebuilt each time and lists only the shown rows, in order.
    m_rows.clear();
    m_empty->setVisible(consumers.empty());
    for (int index = 0; index < m_list->count(); ++index) {
        // Every item in `m_list` is a ConsumerRow, because the constructor adds nothing else to
        // it.
        auto* row = static_cast<ConsumerRow*>(m_list->itemAt(index)->widget());
        if (std::size_t(index) < consumers.size()) {
            row->fill(consumers[std::size_t(index)]);
            row->show();
            m_rows.push_back({row, row->quitButton(), row->name(), row->size()});
        } else {
            // A row that goes away hands the keyboard to the card's last row.
            const bool hadFocus = row->quitButton()->hasFocus();
            row->hide();
            // Hidden rows always follow the shown ones, so the focus lands on the last shown row:
            // going from 6 rows to 4 with focus on row 5 moves it to row 4's Quit. An empty list
            // leaves the focus where it is.
            if (hadFocus && !m_rows.empty())
                m_rows.back().quit->setFocus(Qt::OtherFocusReason);
        }
    }
}

} // namespace dravelyn

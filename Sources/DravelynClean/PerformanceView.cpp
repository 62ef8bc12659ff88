/*
 * Runs maintenance shell commands on a background pool and shows each task as a card with Run,
 * Stop and its last outcome. runCommand starts the command in a session of its own, optionally
 * behind an elevation prefix, collects its merged output up to a cap, and checks a cancel query
 * every poll; judge turns the exit and output into Ok, Cancelled or Failed. PerformanceModel
 * allows one running task at a time, keeps a fresh stop flag per run and one outcome per task id,
 * and takes each result back on the main thread through finish(). PerformanceView rebuilds from
 * the model's changed signal, announces on finished, and reconciles its cards when the task search
 * reports.
 */
#include "PerformanceView.h"

#include "Announcement.h"
#include "LineLimitedText.h"
#include "ModuleViewModel.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace dravelyn {

// ---------------------------------------------------------------- shell runner

QThreadPool& shellCommandPool()
{
    // Deliberately never deleted: destroying a pool waits for its threads.
    static QThreadPool* const pool = [] {
        // With at most four threads, further jobs wait in the pool's queue rather than starting
        // threads of their own.
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

namespace {

using Outcome = PerformanceModel::Outcome;

constexpr int kPollMs = 100;        // how often a running command looks at its stop flag
constexpr int kGraceMs = 2000;      // time a stopped command has to end before it is killed
// judge treats an elevated command that exits normally with this code as cancelled rather than
// failed.
constexpr int kElevationDismissed = 126;

// Ends the command's whole process group (the shell and what it started):
// politely, then by force. False when the system refuses, which it does once
// the command runs as the administrator, or when the command had already
// ended by itself.
bool endCommand(QProcess& process)
{
    // setsid made the child a group leader, so its process id is also the group id and the
    // negative id signals the whole group; an id of 0 (not running) returns false at once.
    const pid_t group = pid_t(process.processId());
    if (group <= 0 || ::kill(-group, SIGTERM) != 0)
        return false;
    // The group gets kGraceMs (2 s) after SIGTERM; only then is it killed, and the wait after
    // SIGKILL has no limit.
    if (!process.waitForFinished(kGraceMs)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(-1);
    }
    return true;
}

// The checks run in order: a clean zero exit wins, then the elevation code, then the output text.
// Any output holding "-128" or "cancel" in any case counts as cancelled, whatever the exit; e.g.
// exit 1 with "Operation Cancelled" gives Cancelled. Blank output gives the generic failure, and
// other output is attached to the failure as its detail.
Outcome judge(bool admin, bool exitedNormally, int exitCode, const QByteArray& output)
{
    if (exitedNormally && exitCode == 0)
        return PerformanceModel::Ok{};
    if (admin && exitedNormally && exitCode == kElevationDismissed)
        return PerformanceModel::Cancelled{};
    // Bytes that are not UTF-8 become replacement marks rather than hiding
    // the whole message.
    const QString text = QString::fromUtf8(output);
    if (text.contains(QLatin1String("-128")) || text.toLower().contains(QLatin1String("cancel")))
        return PerformanceModel::Cancelled{};
    if (text.trimmed().isEmpty())
        return PerformanceModel::Failed{S::perfFailedGeneric()};
    return PerformanceModel::Failed{S::perfFailedWithOutput(), text};
}

// `kept`, when given, receives the command's output as read.
Outcome runCommand(const QString& command, bool admin, const ShellLauncher& launcher,
                   const std::function<bool()>& isCancelled, QString* kept = nullptr)
{
    // The launcher's PATH is exported inside the same shell line, so it applies to the command in
    // every mode, elevated or not.
    const QString full = QStringLiteral("export PATH=") + launcher.path + QStringLiteral("; ") + command;
    QString program = launcher.shell;
    QStringList arguments = {QStringLiteral("-c"), full};
    // Only with admin and a non-empty elevate list: its first entry becomes the program and the
    // rest lead the arguments. E.g. elevate {"X", "-y"} with shell S runs X -y S -c "export
    // PATH=…; command".
    if (admin && !launcher.elevate.isEmpty()) {
        program = launcher.elevate.first();
        arguments = launcher.elevate.mid(1) + QStringList{launcher.shell} + arguments;
    }

    QProcess process;
    // stderr joins stdout, so an error message lands in the output that judge reads and the card
    // shows.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A command that asks for input reads end of file at once instead of waiting for a keyboard
    // that is not there.
    process.setStandardInputFile(QProcess::nullDevice());
    // A session of its own: Stop can end the whole group, and nothing in it
    // can reach the terminal the program was started from.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(program, arguments, QIODevice::ReadOnly);
    // The start wait has no time limit; a start failure names the program and carries Qt's error
    // text.
    if (!process.waitForStarted(-1))
        return PerformanceModel::Failed{S::perfCouldNotStart(program), process.errorString()};

    QByteArray output;
    // Everything available is read, so the pipe keeps draining, but only the room left under
    // outputCap is kept; with 10 bytes of room and a 25-byte chunk, the first 10 are kept.
    const auto take = [&] {
        const QByteArray chunk = process.readAll();
        const qint64 room = PerformanceModel::outputCap - output.size();
        if (room > 0)
            output.append(chunk.left(room));
    };
    bool stopAsked = false;
    bool stopped = false;
    // The loop wakes at least every kPollMs (100 ms). stopAsked makes the stop run once; when
    // endCommand fails, the loop goes on until the command ends by itself and its outcome is
    // judged as usual.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(kPollMs);
        take();
        if (!stopAsked && isCancelled && isCancelled()) {
            stopAsked = true;
            stopped = endCommand(process);
        }
    }
    // Output written between the last poll and the exit is read here.
    take();
    // A stopped command is Cancelled whatever it printed or returned, and `kept` stays untouched.
    if (stopped)
        return PerformanceModel::Cancelled{};
    if (kept)
        *kept = QString::fromUtf8(output);
    return judge(admin, process.exitStatus() == QProcess::NormalExit, process.exitCode(), output);
}

} // namespace

Outcome PerformanceModel::runShell(const QString& command, bool admin)
{
    // No cancellation query: runCommand tests the function before calling it, so an empty one
    // never stops the command.
    return runShell(command, admin, ShellLauncher{}, {});
}

Outcome PerformanceModel::runShell(const QString& command, bool admin, const ShellLauncher& launcher,
                                   const std::function<bool()>& isCancelled)
{
    // An exception from setting up or running the process becomes the generic failure instead of
    // leaving the job.
    try {
        return runCommand(command, admin, launcher, isCancelled);
    } catch (...) {
        return Failed{S::perfFailedGeneric()};
    }
}

Outcome PerformanceModel::runTask(const MaintenanceTask& task, const ShellLauncher& launcher,
                                  const std::function<bool()>& isCancelled)
{
    // A task whose program is missing fails naming it, and no process is started.
    const QString missing = Maintenance::missingProgram(task, launcher);
    if (!missing.isEmpty())
        return Failed{S::perfProgramMissing(missing)};
    try {
        QString output;
        Outcome outcome = runCommand(task.command, task.needsAdmin, launcher, isCancelled, &output);
        // Only success is rewritten, into the task's own done text built from the output;
        // Cancelled and Failed pass through as they came.
        if (std::holds_alternative<Ok>(outcome))
            return Ok{Maintenance::doneText(task, output)};
        return outcome;
    } catch (...) {
        return Failed{S::perfFailedGeneric()};
    }
}

// ---------------------------------------------------------------- model

std::shared_ptr<PerformanceModel> PerformanceModel::make()
{
    // The default runner runs each task with the default launcher and the job's cancel query.
    return make([](const MaintenanceTask& task, const std::function<bool()>& isCancelled) {
        return runTask(task, ShellLauncher{}, isCancelled);
    });
}

std::shared_ptr<PerformanceModel> PerformanceModel::make(Runner runner)
{
    // The model is always held by a shared_ptr, which run() needs for shared_from_this.
    return std::shared_ptr<PerformanceModel>(new PerformanceModel(std::move(runner)));
}

PerformanceModel::PerformanceModel(Runner runner) : m_runner(std::move(runner))
{
    // A command still running at quit is ended, so that the program does not
    // leave it behind.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PerformanceModel::stop);
}

PerformanceModel::~PerformanceModel() = default;

std::optional<PerformanceModel::Outcome> PerformanceModel::outcome(const QString& id) const
{
    const auto found = m_outcomes.find(id);
    if (found == m_outcomes.end())
        return std::nullopt;
    return found->second;
}

void PerformanceModel::run(const MaintenanceTask& task)
{
    // A run asked for while another runs is dropped, not queued; the views also disable every Run
    // button meanwhile.
    if (m_running)
        return;
    m_running = task.id;
    // Erasing the old outcome hides the card's outcome line for the whole new run.
    m_outcomes.erase(task.id);
    m_stopping = false;
    // A set flag is never cleared, so each run takes a new one and a stop of an earlier run cannot
    // reach it.
    m_cancel = std::make_shared<ManagedAtomicFlag>();
    // The view reacts by showing this card's spinner and Stop, and disabling every Run button.
    emit changed();

    // The job holds the model until its outcome is written, also when the
    // screen has gone meanwhile.
    std::shared_ptr<PerformanceModel> self = shared_from_this();
    CancellationQuery isCancelled = ManagedAtomicFlag::query(m_cancel);
    // The task is copied into the job, so a later change to the offered tasks does not change the
    // command that runs.
    auto job = [self, task, isCancelled, runner = m_runner]() mutable {
        // This failure stays the result when the runner throws.
        Outcome result = Failed{S::perfFailedGeneric()};
        try {
            result = runner(task, isCancelled);
        } catch (...) {
        }
        // The model travels on to the main thread, so that it is released
        // there and never here (unless the program has already ended).
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [model = std::move(self), id = task.id, result] { model->finish(id, result); },
                Qt::QueuedConnection);
    };
    // The future is not kept: the result returns only through the queued call to finish().
    static_cast<void>(QtConcurrent::run(&shellCommandPool(), std::move(job)));
}

void PerformanceModel::stop()
{
    // Stop does nothing when no task runs, a stop is already under way, or no flag exists.
    if (!m_running || m_stopping || !m_cancel)
        return;
    m_stopping = true;
    // The command sees the flag at its next poll, within about 100 ms; isStopping keeps Stop
    // disabled until finish().
    m_cancel->store(true);
    emit changed();
}

void PerformanceModel::finish(const QString& id, Outcome outcome)
{
    // The outcome is written before changed, so refresh shows it; finished follows changed, so
    // sayOutcome reads the card text refresh has just set.
    m_outcomes[id] = std::move(outcome);
    m_running.reset();
    m_stopping = false;
    // Dropping the flag makes a late stop() return at its first check.
    m_cancel.reset();
    emit changed();
    emit finished(id);
}

// ---------------------------------------------------------------- screen

namespace {

// A small circular progress indicator: a gold arc that turns while shown.
class BusySpinner : public QWidget {
public:
    explicit BusySpinner(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedSize(20, 20);
        // At 16 ms a tick and 8 degrees per tick, a full turn takes 45 ticks, about 720 ms.
        m_timer.setInterval(16);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 8) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so hidden cards repaint nothing.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 2.5 inset keeps the 2.5-wide pen inside the 20×20 widget.
        const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        p.setPen(QPen(withOpacity(Brand::gold(), 0.25), 2.5));
        p.drawEllipse(box);
        p.setPen(QPen(Brand::gold(), 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arc angles in sixteenths of a degree; a negative start makes the 100° arc
        // turn clockwise over the faint full ring.
        p.drawArc(box, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 90;
};

QWidget* divider()
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    // A one-pixel line in white at 8% opacity.
    palette.setColor(QPalette::Window, withOpacity(Qt::white, 0.08));
    line->setPalette(palette);
    return line;
}

} // namespace

PerformanceView::PerformanceView(QWidget* parent)
    : PerformanceView(PerformanceModel::make(), Maintenance::Host::current(), parent)
{
}

// The tasks known now are shown at once; the search's answer replaces them through setTasks, and
// m_findingTasks stays true until it arrives.
PerformanceView::PerformanceView(std::shared_ptr<PerformanceModel> model, Maintenance::Host host, QWidget* parent)
    : PerformanceView(std::move(model), Maintenance::tasksKnownNow(host), parent)
{
    // A bus that never answers keeps only its own card away.
    m_findingTasks = true;
    Maintenance::findTasks(std::move(host), this, [this](std::vector<MaintenanceTask> found) {
        m_findingTasks = false;
        setTasks(std::move(found));
        emit tasksFound();
    });
}

PerformanceView::PerformanceView(std::shared_ptr<PerformanceModel> model, std::vector<MaintenanceTask> tasks,
                                 QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_tasks(std::move(tasks))
{
    auto* background = new BrandBackground;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(divider());

    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* list = new QVBoxLayout(content);
    m_list = list;
    list->setContentsMargins(20, 20, 20, 20);
    list->setSpacing(12);
    // The cards come first in the list layout, in task order; setTasks relies on this for its
    // insert positions.
    for (const MaintenanceTask& task : m_tasks) {
        m_cards.push_back(taskCard(task));
        list->addWidget(m_cards.back().card);
    }
    list->addSpacing(8);
    // The closing note, centred, wrapping only when the column is narrower
    // than the sentence.
    auto* note = new QWidget;
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(6);
    const QFont caption = textStyleFont(TextStyle::caption);
    noteRow->addStretch(1);
    noteRow->addWidget(new SymbolView(QStringLiteral("lock.shield"), caption.pixelSize(), Brand::muted()), 0,
                       Qt::AlignTop);
    // The admin note may wrap to at most 8 lines.
    auto* noteText = new LineLimitedText(8, caption, Brand::muted());
    noteText->setText(S::perfAdminNote());
    m_note = noteText;
    noteRow->addWidget(noteText, 0);
    noteRow->addStretch(1);
    list->addWidget(note);
    list->addStretch(1);

    auto* scroll = transparentScrollArea(content);
    scroll->setAccessibleName(S::navPerformance());
    column->addWidget(scroll, 1);

    // Every model change rebuilds all cards; the end of a task also announces its outcome.
    connect(m_model.get(), &PerformanceModel::changed, this, &PerformanceView::refresh);
    connect(m_model.get(), &PerformanceModel::finished, this, &PerformanceView::sayOutcome);
    refresh();
}

void PerformanceView::sayOutcome(const QString& id)
{
    // The card shows the outcome where the task's button was; it is said
    // with the task's name, and what a failed command printed after it.
    const auto task = std::find_if(m_tasks.begin(), m_tasks.end(), [&id](const MaintenanceTask& t) { return t.id == id; });
    const QString text = outcomeText(id);
    // Silent when the task is no longer offered, its card shows no outcome, or the screen is
    // hidden.
    if (task == m_tasks.end() || text.isEmpty() || !isVisible())
        return;
    const QString detail = outcomeDetail(id);
    Announcement::say(this, task->title + QStringLiteral(": ") + text
                                + (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail));
}

PerformanceView::~PerformanceView() = default;

QWidget* PerformanceView::header()
{
    return screenHeader(QStringLiteral("bolt.fill"), S::perfTitle(), S::perfSubtitle(), 20).widget;
}

void PerformanceView::setTasks(std::vector<MaintenanceTask> tasks)
{
    // An equal list rebuilds nothing and keeps every card and its focus.
    if (tasks == m_tasks)
        return;
    const auto offered = [&tasks](const QString& id) {
        return std::any_of(tasks.begin(), tasks.end(), [&id](const MaintenanceTask& task) { return task.id == id; });
    };
    std::vector<Card> kept;
    // Cards whose task is no longer offered leave the layout; the kept cards stay in their
    // existing order.
    for (Card& card : m_cards) {
        if (offered(card.id)) {
            kept.push_back(card);
            continue;
        }
        // Gone once the event loop is back: a screen reader may still be
        // asking about it in this very turn.
        m_list->removeWidget(card.card);
        card.card->hide();
        card.card->deleteLater();
    }
    // The table's order never changes, so the cards kept are already in it.
    m_cards.clear();
    // The kept cards are walked in step with the new tasks. E.g. cards A,B,C and tasks A,C,D: B is
    // removed, A and C are kept, and D is made and inserted at layout index 2, right after the two
    // cards before it.
    std::size_t next = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (next < kept.size() && kept[next].id == tasks[i].id) {
            m_cards.push_back(kept[next++]);
            continue;
        }
        m_cards.push_back(taskCard(tasks[i]));
        m_list->insertWidget(int(i), m_cards.back().card);
    }
    // The keyboard goes through the cards in their order, a new one included.
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        if (i > 0)
            setTabOrder(m_cards[i - 1].stop, m_cards[i].run);
        setTabOrder(m_cards[i].run, m_cards[i].stop);
    }
    // The click handlers read m_tasks, so the new list must be in place before the next press.
    m_tasks = std::move(tasks);
    refresh();
}

PerformanceView::Card PerformanceView::taskCard(const MaintenanceTask& task)
{
    Card card;
    card.id = task.id;

    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(new IconChip(task.symbol, false, 44), 0, Qt::AlignVCenter);

    auto* textColumn = new QWidget;
    auto* texts = new QVBoxLayout(textColumn);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    texts->addWidget(plainLabel(task.title, textStyleFont(TextStyle::body, QFont::DemiBold), Brand::ink()));
    auto* subtitle = plainLabel(task.subtitle, textStyleFont(TextStyle::caption), Brand::muted());
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    outcomeLabel(card);
    texts->addWidget(card.outcomeLine);
    row->addWidget(textColumn, 1, Qt::AlignVCenter);
    row->addSpacing(8);

    card.run = new BrandButton(S::perfRun(), GoldButtonStyle{});
    card.run->setAccessibleName(S::perfRun() + QStringLiteral(": ") + task.title);
    // The task as it is offered when pressed: a later look at the system
    // may have changed its command.
    connect(card.run, &QAbstractButton::clicked, this, [this, id = task.id] {
        for (const MaintenanceTask& offered : m_tasks)
            if (offered.id == id)
                m_model->run(offered);
    });
    row->addWidget(card.run, 0, Qt::AlignVCenter);

    // While the task runs: the spinner, and Stop beside it.
    card.spinner = new QWidget;
    auto* busy = new QHBoxLayout(card.spinner);
    busy->setContentsMargins(0, 0, 0, 0);
    busy->setSpacing(10);
    busy->addWidget(new BusySpinner, 0, Qt::AlignVCenter);
    card.stop = new BrandButton(S::actionStop(), GhostButtonStyle{Brand::ink()});
    card.stop->setAccessibleName(S::actionStop() + QStringLiteral(": ") + task.title);
    // Stop stops whatever task runs; refresh enables it only on the running card.
    connect(card.stop, &QAbstractButton::clicked, this, [this] { m_model->stop(); });
    busy->addWidget(card.stop, 0, Qt::AlignVCenter);
    // Hidden until refresh finds this card's task running.
    card.spinner->hide();
    row->addWidget(card.spinner, 0, Qt::AlignVCenter);

    card.card = brandCard(body, false, 16);
    return card;
}

void PerformanceView::outcomeLabel(Card& card)
{
    card.outcomeLine = new QWidget;
    auto* line = new QHBoxLayout(card.outcomeLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    const QFont caption = textStyleFont(TextStyle::caption);
    // The symbol has no name until refresh sets it from an outcome.
    card.outcomeSymbol = new SymbolView(QString(), caption.pixelSize(), Brand::gold());
    line->addWidget(card.outcomeSymbol, 0, Qt::AlignTop);
    // The sentence, and below it what a failed command printed.
    auto* words = new QVBoxLayout;
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(2);
    // The sentence may take up to 2 lines and the command's detail up to 3.
    card.outcomeText = new LineLimitedText(2, caption, Brand::lavender());
    words->addWidget(card.outcomeText);
    card.outcomeDetail = new LineLimitedText(3, caption, Brand::muted());
    card.outcomeDetail->hide();
    words->addWidget(card.outcomeDetail);
    line->addLayout(words, 1);
    card.outcomeLine->hide();
}

// An empty text means no outcome is shown, which keeps sayOutcome silent.
QString PerformanceView::outcomeText(const QString& id) const
{
    for (const Card& card : m_cards)
        if (card.id == id && !card.outcomeLine->isHidden())
            return static_cast<LineLimitedText*>(card.outcomeText)->text();
    return {};
}

QString PerformanceView::outcomeDetail(const QString& id) const
{
    for (const Card& card : m_cards)
        if (card.id == id && !card.outcomeLine->isHidden() && !card.outcomeDetail->isHidden())
            return static_cast<LineLimitedText*>(card.outcomeDetail)->text();
    return {};
}

void PerformanceView::refresh()
{
    const std::optional<QString>& running = m_model->running();
    for (Card& card : m_cards) {
        const bool isRunning = running && *running == card.id;
        // The keyboard stays on the card: Run hands its focus to Stop, and
        // Stop back to Run.
        const bool hadFocus = card.run->hasFocus() || card.stop->hasFocus();
        card.spinner->setVisible(isRunning);
        card.stop->setEnabled(isRunning && !m_model->isStopping());
        if (hadFocus && isRunning)
            card.stop->setFocus(Qt::OtherFocusReason);
        card.run->setVisible(!isRunning);
        // While any task runs, Run is disabled on every card, matching the model's one-task rule.
        card.run->setEnabled(!running);
        if (hadFocus && !isRunning)
            card.run->setFocus(Qt::OtherFocusReason);

        auto* text = static_cast<LineLimitedText*>(card.outcomeText);
        const std::optional<PerformanceModel::Outcome> outcome = m_model->outcome(card.id);
        if (!outcome) {
            card.outcomeLine->hide();
            continue;
        }
        struct Look {
            QString text;
            QString symbol;
            QFont font;
            QColor color;
            QString detail = {};
        };
        const QFont caption = textStyleFont(TextStyle::caption);
        // Ok with no text of its own falls back to the generic done sentence; only Failed carries
        // the command's output as detail.
        const Look look = std::visit(
            [&](const auto& value) -> Look {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, PerformanceModel::Ok>)
                    return {value.text.isEmpty() ? S::perfDone() : value.text, QStringLiteral("checkmark.circle.fill"),
                            textStyleFont(TextStyle::caption, QFont::DemiBold), Brand::gold()};
                else if constexpr (std::is_same_v<T, PerformanceModel::Cancelled>)
                    return {S::perfCancelled(), QStringLiteral("xmark.circle"), caption, Brand::muted()};
                else
                    return {value.text, QStringLiteral("exclamationmark.triangle.fill"), caption, Brand::lavender(),
                            value.output};
            },
            *outcome);
        // A command's message usually ends in a line break; shown, it would
        // only take up a line of its own.
        const auto withoutFinalBreaks = [](QString shown) {
            // E.g. "done\r\n" becomes "done".
            while (!shown.isEmpty() && (shown.back() == QLatin1Char('\n') || shown.back() == QLatin1Char('\r')))
                shown.chop(1);
            return shown;
        };
        card.outcomeSymbol->setName(look.symbol);
        card.outcomeSymbol->setTint(look.color);
        text->setFont(look.font);
        text->setColor(look.color);
        text->setText(withoutFinalBreaks(look.text));
        const QString detail = withoutFinalBreaks(look.detail);
        static_cast<LineLimitedText*>(card.outcomeDetail)->setText(detail);
        // The detail line shows only when it holds more than whitespace.
        card.outcomeDetail->setVisible(!detail.trimmed().isEmpty());
        card.outcomeLine->show();
    }
}

} // namespace dravelyn

#pragma once
// The maintenance commands' runner and their screen.
//
// `runShell` runs one command of the `Maintenance` table as "/bin/sh" "-c"
// COMMAND (through pkexec when it needs administrator rights: the shell and
// its arguments become pkexec's arguments, never a second layer of quoting), blocking the calling thread until the command ends or is
// stopped. Its output is read as it comes, kept up to a cap, and decoded with
// replacement marks for bytes that are not UTF-8. Nothing is thrown, logged or
// retried: every end is an `Outcome`.
//
// `PerformanceModel` runs one task at a time on a small pool of our own (so
// that a command waiting at the password prompt never holds a thread that
// scans need) and remembers each task's last outcome. It lives on the main
// thread and is owned through a shared pointer: a running job holds it, so a
// task started before its screen closed still completes into it.
//
// `PerformanceView` is the screen: a card per task with its last outcome and a
// Run button; it makes its own model. A task's end is said to a screen
// reader, with the task's name.

#include "Maintenance.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <sys/types.h>

class QLabel;
class QThreadPool;
class QVBoxLayout;

namespace dravelyn {

class BrandButton;
class BrandCard;
class ManagedAtomicFlag;
class SymbolView;

// The pool that shell commands block on: a few threads of our own, apart from
// the shared pool. Made on first use and never torn down, so that a command
// that cannot be stopped (one already running as the administrator) never
// holds up the program's exit.
QThreadPool& shellCommandPool();

class PerformanceModel : public QObject, public std::enable_shared_from_this<PerformanceModel> {
    Q_OBJECT
public:
    // The command exited with status 0. `text` says what it did, where the
    // task tells more than "Done".
    struct Ok {
        QString text;
        bool operator==(const Ok&) const = default;
    };
    // The password prompt was dismissed, the output speaks of cancelling, or
    // the task was stopped.
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    // The command failed: a sentence of ours in the interface's language and,
    // below it, what the command printed as it was read (or why it could not
    // start), empty when it printed nothing.
    struct Failed {
        QString text;
        QString output = {};
        bool operator==(const Failed&) const = default;
    };
    using Outcome = std::variant<Ok, Cancelled, Failed>;

    // Runs one task to its end on a worker thread; polls isCancelled.
    using Runner = std::function<Outcome(const MaintenanceTask& task, const std::function<bool()>& isCancelled)>;

    // At most this many bytes of a command's output are kept; the rest is
    // read and dropped, so a talkative command never stalls on a full pipe.
    static constexpr qint64 outputCap = 64 * 1024;

    // A model that runs the real commands.
    static std::shared_ptr<PerformanceModel> make();
    // A model that runs tasks through `runner` (tests).
    static std::shared_ptr<PerformanceModel> make(Runner runner);

    ~PerformanceModel() override;

    // Id of the task being run; at most one at a time.
    const std::optional<QString>& running() const { return m_running; }
    // The outcome of the last run of each task since the model was made.
    const std::map<QString, Outcome>& outcomes() const { return m_outcomes; }
    std::optional<Outcome> outcome(const QString& id) const;
    // Whether Stop was asked for the running task.
    bool isStopping() const { return m_stopping; }

    // Starts the task unless one is running; returns at once. Main thread.
    void run(const MaintenanceTask& task);
    // Asks the running task to stop: its command is ended (politely, then
    // forcibly) and the outcome is `Cancelled`. A command that already runs
    // with administrator rights cannot be ended by this program and goes on
    // to its own outcome. Main thread.
    void stop();

    // Runs one command to its end, blocking the calling thread; never on the
    // main thread. The command is prefixed with the launcher's fixed PATH.
    static Outcome runShell(const QString& command, bool admin);
    static Outcome runShell(const QString& command, bool admin, const ShellLauncher& launcher,
                            const std::function<bool()>& isCancelled);
    // Runs a task's command as above, unless one of its programs is gone:
    // then it fails with a text saying so, in the interface's language. When
    // it ends well, what it did as the task tells it (Maintenance::doneText).
    static Outcome runTask(const MaintenanceTask& task, const ShellLauncher& launcher,
                           const std::function<bool()>& isCancelled);

signals:
    // `running`, `outcomes` or the stopping state changed.
    void changed();
    // A task ended and its outcome is written (after `changed`).
    void finished(const QString& id);

private:
    explicit PerformanceModel(Runner runner);
    void finish(const QString& id, Outcome outcome);

    Runner m_runner;
    std::optional<QString> m_running;
    std::map<QString, Outcome> m_outcomes;
    std::shared_ptr<ManagedAtomicFlag> m_cancel;
    bool m_stopping = false;
};

class PerformanceView : public QWidget {
    Q_OBJECT
public:
    // Makes its own model and shows the tasks offered here.
    explicit PerformanceView(QWidget* parent = nullptr);
    // Shows the tasks offered on `host` over `model`: at once those known
    // without the bus, the rest when the bus has answered.
    PerformanceView(std::shared_ptr<PerformanceModel> model, Maintenance::Host host, QWidget* parent = nullptr);
    // Shows `tasks` over `model` (tests).
    PerformanceView(std::shared_ptr<PerformanceModel> model, std::vector<MaintenanceTask> tasks,
                    QWidget* parent = nullptr);
    ~PerformanceView() override;

    PerformanceModel& model() const { return *m_model; }

    // The pieces of one task's card, for tests.
    struct Card {
        QString id;
        BrandCard* card = nullptr;
        BrandButton* run = nullptr;
        QWidget* spinner = nullptr;
        BrandButton* stop = nullptr;
        QWidget* outcomeLine = nullptr;
        SymbolView* outcomeSymbol = nullptr;
        QWidget* outcomeText = nullptr;
        // What a failed command printed, below the outcome line.
        QWidget* outcomeDetail = nullptr;
    };
    const std::vector<Card>& cards() const { return m_cards; }
    // Whether the tasks that need the bus's answer are still being looked for.
    bool isFindingTasks() const { return m_findingTasks; }
    // The text of a card's outcome line (empty when none is shown).
    QString outcomeText(const QString& id) const;
    // The command's output shown below it (empty when none is shown).
    QString outcomeDetail(const QString& id) const;
    // The closing note about the administrator password.
    QWidget* note() const { return m_note; }

signals:
    // The tasks looked for off the main thread have been found, and the
    // cards follow them.
    void tasksFound();

private:
    QWidget* header();
    Card taskCard(const MaintenanceTask& task);
    void outcomeLabel(Card& card);
    void refresh();
    // Tells a screen reader how a task ended.
    void sayOutcome(const QString& id);
    // Shows the cards of `tasks`: new ones come in at their place, the cards
    // of tasks no longer offered go, the others stay as they are.
    void setTasks(std::vector<MaintenanceTask> tasks);

    std::shared_ptr<PerformanceModel> m_model;
    std::vector<MaintenanceTask> m_tasks;
    std::vector<Card> m_cards;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_note = nullptr;
    bool m_findingTasks = false;
};

} // namespace dravelyn

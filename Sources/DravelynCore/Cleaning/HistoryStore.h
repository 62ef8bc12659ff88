#pragma once
// Where the cleanup history lives: "history.json" in the "Dravelyn Clean"
// data folder, with its lock ("history.lock"), the records a copy kept beside
// it because it could not write them before it ended ("history-unsaved-….json"),
// the copy of a damaged file ("history-damaged.json"), and the journals of
// the runs that move, put back or delete ("history-journal-….json", then
// "history-done-….json"; HistoryJournal.h gives their form).
//
// The contract: a record is never only in memory. A clean, a Put Back or an
// emptying of the Trash begins a journal here (begin()) before it acts; the
// call returns once the journal is on disk, or says that the folder does not
// answer, and then the run must not act. When the run ends it hands what came
// of it to its journal (Journal::finish()), from the thread it ran on: that
// is on disk when the call returns, or, when the folder stopped answering
// meanwhile, the journal written before the run says enough to complete it.
// Whatever stopped a run (a quit, a signal, a crash), the next read of the
// history takes in each journal no live copy holds: its outcome, or, when
// the run never said, what the Trash holds of it (HistoryJournal.h).
//
// The file itself has one serial writer, a thread of its own: it reads and
// decodes the file first (creating the folder), then takes each save in
// turn. A save hands it the records as they stand with the changes not yet on
// disk (Snapshot); it merges what another copy wrote meanwhile, writes,
// syncs, and hands back what the file holds when that differs (Saved). The
// journals a change settles go once the change is on disk. The writer waits
// for the lock as long as another copy holds it, until a time given at the
// program's end; past it, the records added and not written go beside the
// file. A change is counted saved only once it is on disk.
//
// Nothing here runs on the caller's thread except begin(), finish() and
// probe(), which wait at most their budget for the folder (on threads
// that a folder that never answers may keep, never the caller's): a history
// folder on a mount that stopped answering holds up no caller. Safe from any
// thread, except load(), save() and finishWriting(), which one owner calls.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/Cleaning/HistoryJournal.h"
#include "DravelynCore/Cleaning/HistoryRecords.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dravelyn {

class HistoryStore {
public:
    struct Options {
        // Runs on the writer before the file is read: holds the read back.
        std::function<void()> beforeRead;
        // Runs on the writer after each save.
        std::function<void()> afterWrite;
        // How long a journal's write may take before the folder counts as
        // not answering (a journal of a large run is megabytes, synced).
        std::chrono::milliseconds journalBudget{10000};
        // How long a look at the folder, or one piece of a look into a Trash
        // while a journal is completed, may take before it counts as not
        // answering.
        std::chrono::milliseconds lookBudget{2000};
        // The home Trash, for completing journals; the user's when absent.
        std::optional<std::filesystem::path> homeTrash;
        // Runs before each look into a Trash while a journal is completed.
        std::function<void()> beforeTrashLook;
    };

    // One change of the records shown, to be applied to what is on disk.
    struct Change {
        enum class Kind { add, remove, setEntries } kind;
        std::vector<CleanupRecord> added; // add: the new records, newest first
        std::vector<QUuid> ids;           // remove: these; setEntries: this one
        TrashedEntries entries;
        quint64 sequence = 0; // the order in which the owner made them
        // remove: these records too (what Clear took away).
        HistoryRecords cleared{};
        // The journal files (names in the folder) this change settles: they
        // go once it is on disk.
        std::vector<std::string> journals{};
    };
    static void apply(const Change& change, HistoryRecords& records);

    // What a save hands the writer: the records as they stand, the changes
    // not yet known to be on disk, the epoch they were made at, and records
    // no longer shown (freed with the snapshot, on the writer).
    struct Snapshot {
        HistoryRecords records;
        std::vector<Change> changes;
        quint64 epoch = 0;
        HistoryRecords retired;
    };
    // What came of a save.
    struct Saved {
        // The changes up to this one are on disk; 0 when nothing was written.
        quint64 writtenThrough = 0;
        // What the file holds, when the writer found it holding other records
        // than the ones it was handed; with the epoch that goes with them.
        std::optional<HistoryRecords> merged;
        quint64 epoch = 0;
    };
    // What the first read found.
    struct Loaded {
        // Records were salvaged from a damaged file, or taken in from beside
        // it (kept aside, journals): they go to the file at the first save.
        bool mustSave = false;
        HistoryRecords list;
    };

    // Whether the folder answers: unknown until something looked.
    enum class Answer { unknown, answers, silent };

    // The history in `folder`. Nothing touches the folder until load().
    explicit HistoryStore(std::filesystem::path folder);
    HistoryStore(std::filesystem::path folder, Options options);
    // Waits for the writer.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // "Dravelyn Clean" under the generic data location (~/.local/share).
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return m_folder; }
    const std::filesystem::path& fileURL() const { return m_file; }
    const std::filesystem::path& damagedURL() const { return m_damaged; }

    // Starts the first read on the writer (once; later calls give the same
    // future): creates the folder, reads the file, salvages it when damaged,
    // and takes in what lies beside it.
    QFuture<std::shared_ptr<Loaded>> load();
    // Hands a save to the writer; `landed` runs on the writer with what came
    // of it.
    void save(Snapshot snapshot, std::function<void(Saved)> landed);
    // From `deadline` on (none: never again) the writer stops waiting for
    // another copy's lock, and keeps the records it could not write beside
    // the file.
    void giveUpLockAt(std::optional<QDeadlineTimer> deadline);
    // Waits until the writer has nothing left, or until `deadline`: true when
    // it was done by then.
    bool waitForWriter(QDeadlineTimer deadline);

    Answer answer() const;
    // Told (on any thread) each time the answer changes.
    void setOnAnswerChanged(std::function<void()> told);
    // Looks whether the folder answers (opens within the look budget),
    // creating it when it is missing. Blocks at most that budget.
    bool probe();

    class Journal;
    // Writes the journal of a run about to act, and gives it, or nothing
    // when the folder does not answer within the journal budget (then
    // nothing may act). Blocks at most that budget.
    std::shared_ptr<Journal> begin(JournalIntent intent);

    // The journal of a clean of the items (every path the cleaner moves,
    // in its order), begun now.
    static JournalIntent cleanIntent(const QString& module, const std::optional<QString>& moduleKey,
                                     const std::vector<CleanableItem>& items);
    // The outcome a clean's result gives: its records, dated now.
    static JournalOutcome outcomeOf(const JournalIntent& intent, const CleanResult& result);
    // The outcome of a Put Back: the entries still to put back.
    static JournalOutcome outcomeOf(const JournalIntent& intent, const RestoreResult& result);

    // The writer's own state, and what the journals share with the store.
    struct FileSide;
    struct Shared;

private:

    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    std::filesystem::path m_damaged;
    std::shared_ptr<FileSide> m_side;
    std::shared_ptr<Shared> m_shared;
    std::optional<QFuture<std::shared_ptr<Loaded>>> m_loading;
    std::function<void()> m_beforeRead;
    // The one writer: a pool of a single thread runs its tasks in order.
    QThreadPool m_writer;
};

// A run's journal: begun before the run acts, finished from wherever it ends.
class HistoryStore::Journal {
public:
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const JournalIntent& intent() const { return m_intent; }
    // Writes what came of the run (within the journal budget) and lets the journal
    // of its intent go. Never throws.
    void finish(const JournalOutcome& outcome);
    // What the Trash says came of the run, for a run that could not say so
    // itself (it threw). Blocks on the looks (each within the look budget).
    JournalOutcome completeFromTrash() const;
    // Finishes a clean or an emptying with what its result says, or, without
    // one (the run threw), with what the Trash says; gives that outcome.
    JournalOutcome finishWith(const CleanResult* result);
    // The journal's files in the folder, for the change that settles them.
    std::vector<std::string> files() const;

private:
    friend class HistoryStore;
    struct Held;
    Journal(JournalIntent intent, std::shared_ptr<Held> held, std::shared_ptr<Shared> shared);

    JournalIntent m_intent;
    std::shared_ptr<Held> m_held;
    std::shared_ptr<Shared> m_shared;
    std::mutex m_lock;
    bool m_finished = false;
};

} // namespace dravelyn

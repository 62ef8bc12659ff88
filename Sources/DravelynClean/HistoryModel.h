#pragma once
// The user's cleanup history, newest first, mirrored in "history.json" in the
// "Dravelyn Clean" data folder. A damaged file is salvaged record by record
// and kept aside as "history-damaged.json".
//
// Another process (a second copy of the program, started before the first
// one could take its activation) may write the same file. So every save
// takes a lock ("history.lock" beside the file), reads what is on disk and
// applies this model's own changes to it — the records it added, removed or
// trimmed — before writing: no writer ever drops another's record. A change
// that could not be written stays pending and goes with the next save.
//
// Main thread only, but the file is never touched there. One serial writer
// owns it: it reads and decodes it first, so that a long history does not
// hold up the first window, and then takes each save in turn. A save hands
// it the records as they stand (shared, not copied: a change copies only the
// block of records it touches, however long the history) with the changes
// not yet on disk, and returns at once; the writer merges what another copy
// wrote, writes, syncs, and hands back what the file holds when that differs
// from what this model shows. Until the read is over the model shows no
// records and says it is loading; recordsChanged follows when they land. A
// change made before that (a clean, Clear, the end of a put-back) waits
// behind the read, never on the main thread, and is applied to the records it
// finds.
//
// The writer waits for the lock as long as another copy holds it: a change
// is never given up. When the program ends it waits a bounded time; if the
// lock is still held then, the records added and not yet written are kept
// beside the file, in "history-unsaved-….json" (the history's own form), and
// the next save of any copy, or the next start, takes them in by id and
// removes that file once they are in "history.json" and synced. A change is
// counted saved only once it is on disk. Putting a record back runs the
// cleaner on the pool, and so does looking whether a record's entries are
// still in the Trash.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/Cleaning/HistoryRecords.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dravelyn {

class HistoryModel : public QObject {
    Q_OBJECT
public:
    // What tests change of the model's timing.
    struct Options {
        // Runs on the writer before the file is read: holds the read back.
        std::function<void()> beforeRead;
        // Runs on the writer after each save, before the model hears how it
        // went: holds that back.
        std::function<void()> afterWrite;
        // Runs on the pool before each look into the Trash: holds it back.
        std::function<void()> beforeTrashLook;
        // How long one look waits for a record's entries to answer (a Trash
        // on a mount whose server went away never does).
        std::chrono::milliseconds trashLookBudget{2000};
        // How long the program's end waits for another copy's lock.
        std::chrono::milliseconds quitWait{5000};
    };

    // The history in the user's data folder; it starts loading at once.
    explicit HistoryModel(QObject* parent = nullptr);
    // The history in another folder, put back through another cleaner (tests).
    HistoryModel(std::filesystem::path folder, Cleaner cleaner, QObject* parent = nullptr);
    HistoryModel(std::filesystem::path folder, Cleaner cleaner, Options options, QObject* parent = nullptr);
    // Waits as the program's end does (waitUntilSaved).
    ~HistoryModel() override;

    // "Dravelyn Clean" under the generic data location (~/.local/share).
    static std::filesystem::path defaultFolder();

    // The records, none until the file has been read.
    const HistoryRecords& records() const { return m_records; }
    // Whether the file's records have been taken in.
    bool isLoaded() const { return !m_loading; }
    // Waits for the file's read and takes its records in; the views hear of
    // them once this call is over.
    void waitUntilLoaded() const { ensureLoaded(); }
    // Waits until every save handed to the writer is on disk, and takes in
    // what it found (the program does at its end). While another copy holds
    // the lock it waits at most the quit wait; the records not written are
    // then kept aside for the next save or start.
    void waitUntilSaved();
    // Whether a change this model made is not on disk yet.
    bool hasUnsavedChanges() const { return !m_unsaved.empty() || !m_afterRead.empty(); }
    const std::filesystem::path& fileURL() const { return m_fileURL; }
    const std::filesystem::path& damagedURL() const { return m_damagedURL; }

    // Records a cleanup at the head of the history and saves, when it removed
    // at least one path; otherwise does nothing.
    void addRecord(const QString& module, const std::optional<QString>& moduleKey, const CleanResult& result);
    // The same, taking the result's entries instead of copying them (a clean
    // of many items lands on the main thread).
    void addRecord(const QString& module, const std::optional<QString>& moduleKey, CleanResult&& result);

    // Empties the history and saves; files in the Trash stay there.
    void clear();

    // Puts the record's entries back. When all came back the record goes;
    // otherwise it keeps only the entries still pending. Saves in every case.
    // While a put-back of the same record runs, no second one starts: the
    // running one's future is returned.
    QFuture<RestoreResult> restore(const CleanupRecord& record);

    // True while a put-back of the record runs.
    bool isRestoring(const QUuid& id) const { return m_restoring.contains(id); }

    // Bytes freed for real: the sum over Trash-emptying records.
    qint64 totalReclaimed() const;

    // Whether putting the record back can bring anything back: it has
    // entries, and the last answer about them did not find all of them gone
    // (emptied, or put back by other means). A record whose entries did not
    // answer in time (a volume that stopped answering) is offered: a put-back
    // that then fails says so. False while its look is still under way.
    bool canPutBack(const CleanupRecord& record) const;
    // Whether canPutBack is known for the record: it has no entries, this
    // model recorded it (its entries went to the Trash just then), or a look
    // into the Trash has answered for it (or given up on it) since the read.
    bool isPutBackKnown(const CleanupRecord& record) const;
    // Looks into the Trash for every record's entries, on the pool, each
    // look where a deadline can abandon it; trashChecked follows each batch
    // of records as their answers land, so that a record never waits for
    // another's. The model looks by itself after loading and after each
    // change; a look asked for while one runs is made again after it.
    void checkTrash();

signals:
    void recordsChanged();
    // A put-back started or ended.
    void restoringChanged();
    // Answers of a look into the Trash landed; canPutBack may answer
    // differently.
    void trashChecked();

private:
    void addRecord(const QString& module, const std::optional<QString>& moduleKey, const CleanResult& result,
                   std::vector<TrashedEntry> entries);
    // One change this model made, to be applied to what is on disk.
    struct Change {
        enum class Kind { add, remove, setEntries } kind;
        std::vector<CleanupRecord> added; // add: the one new record
        std::vector<QUuid> ids;           // remove: these; setEntries: this one
        TrashedEntries entries;
        quint64 sequence = 0; // the order in which this model made them
        // remove: these records too (what Clear took away).
        HistoryRecords cleared{};
    };
    static void apply(const Change& change, HistoryRecords& records);

    // The writer's side: the file, what it last read or wrote there. Only
    // the writer's tasks touch it.
    struct FileSide;
    // What the model hands the writer, and what the writer hands back.
    struct Snapshot;
    struct Saved;
    // What reading the file found.
    struct Loaded;
    static std::shared_ptr<Loaded> load(FileSide& file);
    static Saved writeOut(FileSide& file, const Snapshot& snapshot);
    // Keeps the records the snapshot added beside the file, when they cannot
    // be written before the program ends.
    static void keepAside(FileSide& file, const Snapshot& snapshot);
    // Hands what waits for the read to the writer and waits for it, at most
    // the quit wait for another copy's lock.
    void finishWriting();
    // Takes in the first read, waiting for it if it still runs.
    void ensureLoaded() const;
    void finishLoad(Loaded&& loaded);
    void commit(Change change);
    // Hands the records and the unsaved changes to the writer.
    void save();
    // Takes in what the writer handed back.
    void takeSaved();
    void finishRestore(const QUuid& id, const RestoreResult& result);
    // What a look found for one record: none of its entries is left (gone),
    // or not (present, or no answer in time).
    struct TrashAnswer {
        QUuid id;
        bool gone = false;
    };
    void takeTrashAnswers(const std::vector<TrashAnswer>& answers, quint64 generation);
    void finishTrashCheck(quint64 generation);

    HistoryRecords m_records;
    // The records as they were before a change, until the next save takes
    // them: what the change left behind is freed by the writer.
    HistoryRecords m_retired;
    std::vector<Change> m_unsaved;
    // Changes made before the read landed, in order; made when it lands.
    std::vector<std::function<void()>> m_afterRead;
    std::chrono::milliseconds m_quitWait;
    std::function<void()> m_beforeTrashLook;
    std::chrono::milliseconds m_trashLookBudget;
    quint64 m_nextSequence = 1;
    // Raised by the writer each time it finds the file holding other records
    // than the ones it was handed; the model takes its number with the
    // records. A save made at an older number is merged, never written as is.
    quint64 m_epoch = 0;
    std::filesystem::path m_fileURL;
    std::filesystem::path m_damagedURL;
    Cleaner m_cleaner;
    // The put-backs in flight, by record.
    QHash<QUuid, QFuture<RestoreResult>> m_restoring;
    // The records none of whose entries the last answer found in the Trash.
    QSet<QUuid> m_goneFromTrash;
    // The records a look has answered for (or given up on) since the read.
    QSet<QUuid> m_trashAnswered;
    // Raised by every change of the records: a look made at an older
    // generation is looked again.
    quint64 m_generation = 0;
    bool m_checkingTrash = false;
    // The records this model added.
    QSet<QUuid> m_addedHere;
    // The first read of the file, until it is taken in.
    std::optional<QFuture<std::shared_ptr<Loaded>>> m_loading;
    std::shared_ptr<FileSide> m_file;
    // What the writer handed back, until the main thread takes it in.
    QMutex m_savedLock;
    std::vector<Saved> m_saved;
    // The one writer: a pool of a single thread runs its tasks in order.
    QThreadPool m_writer;
};

} // namespace dravelyn

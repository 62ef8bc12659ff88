#pragma once
// The user's cleanup history as the screens show it: the records, newest
// first, of the store in the "Dravelyn Clean" data folder (HistoryStore.h,
// which owns the file, its lock, what lies beside it, the writer and the
// journals). A damaged file is salvaged record by record and kept aside as
// "history-damaged.json".
//
// Another process (a second copy of the program, started before the first
// one could take its activation) may write the same file. So every save
// reads what is on disk and applies this model's own changes to it — the
// records it added, removed or trimmed — before writing: no writer ever drops
// another's record. A change that could not be written stays pending and
// goes with the next save.
//
// Main thread only, and the folder is never touched there. The store reads
// and decodes the file on its writer first, so that a long history does not
// hold up the first window; until the read is over the model shows no
// records and says it is loading (or, when the folder does not answer, says
// that); recordsChanged follows when they land. A change made before that (a
// clean, Clear, the end of a put-back) waits behind the read, never on the
// main thread, and is applied to the records it finds. A save hands the
// writer the records as they stand (shared, not copied: a change copies only
// the block of records it touches, however long the history) with the
// changes not yet on disk, and returns at once.
//
// A clean, a Put Back or an emptying of the Trash journals its record in the
// store from the thread it runs on, before it acts and when it ends; the
// model then shows the record (takeRecorded) and saves it, and the journal
// goes once the record is in the file. So a record never depends on the main
// loop: when the program ends first, the next start takes the journal in.
// When the program ends the model waits a bounded time for its writer; if
// another copy holds the lock then, the records added and not yet written are
// kept beside the file for the next save or start. Putting a record back
// runs the cleaner on the pool, journaled, and so does looking whether a
// record's entries are still in the Trash.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/Cleaning/HistoryRecords.h"
#include "DravelynCore/Cleaning/HistoryStore.h"

#include <QFuture>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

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
        // on a mount whose server went away never does); also each piece of a
        // look into a Trash when a journal is completed, and the look at the
        // history's folder.
        std::chrono::milliseconds trashLookBudget{2000};
        // How long the program's end waits for another copy's lock.
        std::chrono::milliseconds quitWait{5000};
        // How long a journal's write may take (HistoryStore::Options::journalBudget).
        std::chrono::milliseconds journalBudget{10000};
    };

    // The history in the user's data folder; it starts loading at once.
    explicit HistoryModel(QObject* parent = nullptr);
    // The history in another folder, put back through another cleaner (tests).
    HistoryModel(std::filesystem::path folder, Cleaner cleaner, QObject* parent = nullptr);
    HistoryModel(std::filesystem::path folder, Cleaner cleaner, Options options, QObject* parent = nullptr);
    // Waits for its writer, which gives up another copy's lock after the
    // quit wait.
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
    // then kept aside for the next save or start. A folder that does not
    // answer is waited for at most the quit wait too: false then.
    bool waitUntilSaved();
    // Whether a change this model made is not on disk yet.
    bool hasUnsavedChanges() const { return !m_unsaved.empty() || !m_afterRead.empty(); }
    const std::filesystem::path& fileURL() const { return m_store->fileURL(); }
    const std::filesystem::path& damagedURL() const { return m_store->damagedURL(); }

    // Where the runs that move, put back or delete journal their records (on
    // the thread they run on).
    const std::shared_ptr<HistoryStore>& store() const { return m_store; }
    // False once the history folder has been found not to answer (a mount
    // that went away), until it answers again.
    bool folderAnswers() const { return m_store->answer() != HistoryStore::Answer::silent; }

    // Shows records a run journaled in the store and saves them; the
    // journal's files go once they are on disk.
    void takeRecorded(std::vector<CleanupRecord> records, std::vector<std::string> journals);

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
    // folderAnswers() changed.
    void folderAnswerChanged();
    // A put-back started or ended.
    void restoringChanged();
    // Answers of a look into the Trash landed; canPutBack may answer
    // differently.
    void trashChecked();

private:
    using Change = HistoryStore::Change;

    // Takes in the first read, waiting for it if it still runs.
    void ensureLoaded() const;
    void finishLoad(HistoryStore::Loaded&& loaded);
    void commit(Change change);
    // Hands the records and the unsaved changes to the writer.
    void save();
    // Takes in what the writer handed back.
    void takeSaved();
    // Waits for the writer as the program's end does: it gives up another
    // copy's lock at `deadline`, and is waited for a little longer than that
    // when `bounded` (else until it is done).
    bool finishWriting(QDeadlineTimer deadline, bool bounded);
    void finishRestore(const QUuid& id, const RestoreResult& result, std::vector<std::string> journals);
    // What a look found for one record: none of its entries is left (gone),
    // or not (present, or no answer in time).
    struct TrashAnswer {
        QUuid id;
        bool gone = false;
    };
    void takeTrashAnswers(const std::vector<TrashAnswer>& answers, quint64 generation);
    void finishTrashCheck(quint64 generation);

    std::shared_ptr<HistoryStore> m_store;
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
    std::optional<QFuture<std::shared_ptr<HistoryStore::Loaded>>> m_loading;
    // What the writer handed back, until the main thread takes it in.
    std::shared_ptr<QMutex> m_savedLock = std::make_shared<QMutex>();
    std::shared_ptr<std::vector<HistoryStore::Saved>> m_saved = std::make_shared<std::vector<HistoryStore::Saved>>();
};

} // namespace dravelyn

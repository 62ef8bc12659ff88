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
// Main thread only. The file is read and decoded on the pool, so that a long
// history does not hold up the first window; the first use of the model
// before that is done waits for it. Putting a record back runs the cleaner
// on the pool, and so does looking whether a record's entries are still in
// the Trash.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Cleaning/History.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace dravelyn {

class HistoryModel : public QObject {
    Q_OBJECT
public:
    // The history in the user's data folder; it starts loading at once.
    explicit HistoryModel(QObject* parent = nullptr);
    // The history in another folder, put back through another cleaner (tests).
    HistoryModel(std::filesystem::path folder, Cleaner cleaner, QObject* parent = nullptr);

    // "Dravelyn Clean" under the generic data location (~/.local/share).
    static std::filesystem::path defaultFolder();

    const std::vector<CleanupRecord>& records() const
    {
        ensureLoaded();
        return m_records;
    }
    const std::filesystem::path& fileURL() const { return m_fileURL; }
    const std::filesystem::path& damagedURL() const { return m_damagedURL; }

    // Records a cleanup at the head of the history and saves, when it removed
    // at least one path; otherwise does nothing.
    void addRecord(const QString& module, const std::optional<QString>& moduleKey, const CleanResult& result);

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
    // entries, and the last look into the Trash did not find all of them gone
    // (emptied, or put back by other means). Until a look has been made, a
    // record with entries can be put back.
    bool canPutBack(const CleanupRecord& record) const;
    // Looks into the Trash for every record's entries, on the pool;
    // trashChecked follows. The model looks by itself after loading and after
    // each change; a look asked for while one runs is made again after it.
    void checkTrash();

signals:
    void recordsChanged();
    // A put-back started or ended.
    void restoringChanged();
    // A look into the Trash ended; canPutBack may answer differently.
    void trashChecked();

private:
    // One change this model made, to be applied to what is on disk.
    struct Change {
        enum class Kind { add, remove, setEntries } kind;
        std::vector<CleanupRecord> added; // add: the one new record
        std::vector<QUuid> ids;           // remove: these; setEntries: this one
        std::vector<TrashedEntry> entries;
    };
    static void apply(const Change& change, std::vector<CleanupRecord>& records);

    // What reading the file found; made on the pool.
    struct Loaded;
    static std::shared_ptr<Loaded> read(const std::filesystem::path& file);
    // Takes in the first read, waiting for it if it still runs.
    void ensureLoaded() const;
    void finishLoad(Loaded&& loaded);
    void commit(Change change);
    void save();
    // Writes the records, each from its kept text where there is one; on
    // success the changes are saved and the texts kept.
    bool write(const std::vector<CleanupRecord>& records);
    void finishRestore(const QUuid& id, const RestoreResult& result);
    void finishTrashCheck(const QSet<QUuid>& gone, quint64 generation);

    std::vector<CleanupRecord> m_records;
    std::vector<Change> m_unsaved;
    // The size and hash of what this model last read from or wrote to the
    // file, kept while the records shown are that file's with m_unsaved
    // applied: a save that finds the file so need not read it again.
    std::optional<std::pair<qsizetype, size_t>> m_fileSeen;
    // Each record's text as this model last wrote it. A history holds many
    // entries; only records that are new or whose entries changed are
    // written anew.
    QHash<QUuid, QByteArray> m_recordTexts;
    std::filesystem::path m_fileURL;
    std::filesystem::path m_damagedURL;
    Cleaner m_cleaner;
    // The put-backs in flight, by record.
    QHash<QUuid, QFuture<RestoreResult>> m_restoring;
    // Set when "history.json" could not be read, or its damaged copy could not
    // be kept aside: then it must not be written over during this run.
    bool m_mustNotOverwrite = false;
    // The records none of whose entries the last look found in the Trash.
    QSet<QUuid> m_goneFromTrash;
    // Raised by every change of the records: a look made at an older
    // generation is looked again.
    quint64 m_generation = 0;
    bool m_checkingTrash = false;
    // The first read of the file, until it is taken in.
    std::optional<QFuture<std::shared_ptr<Loaded>>> m_loading;
};

} // namespace dravelyn

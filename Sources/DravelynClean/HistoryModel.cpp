#include "HistoryModel.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/UniqueFd.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QPointer>
#include <QUuid>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

enum class ReadStatus { ok, missing, failed };

// The whole file. Only "no such file" counts as missing; anything else that
// stops the read (no permission, not a regular file, an I/O error) is a
// failure.
ReadStatus readWhole(const fs::path& file, QByteArray& bytes)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    ReadStatus status = ReadStatus::ok;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = ReadStatus::failed;
    } else {
        // Room for the whole file at once: a long history is many megabytes,
        // and growing the buffer as it fills copies it over and over.
        bytes.reserve(qsizetype(std::min<off_t>(st.st_size, off_t(256) << 20)) + 1);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                status = ReadStatus::failed;
                break;
            }
            if (n == 0)
                break;
            bytes.append(buffer, qsizetype(n));
        }
    }
    ::close(fd);
    return status;
}

// An exclusive lock on the history's lock file, held while this lives. A
// writer holds it for one read and one write, so waiting is short; a copy
// that hangs while holding it delays a save, never blocks the program.
class HistoryLock {
public:
    explicit HistoryLock(const fs::path& file)
    {
        m_fd.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!m_fd.valid())
            return;
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            QThread::msleep(10);
        }
    }
    ~HistoryLock()
    {
        if (m_held)
            ::flock(m_fd.get(), LOCK_UN);
    }
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

    bool held() const { return m_held; }

private:
    UniqueFd m_fd;
    bool m_held = false;
};

// Whether two lists show the same: the same records, in the same order,
// with the same entries.
bool sameRecords(const std::vector<CleanupRecord>& a, const std::vector<CleanupRecord>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CleanupRecord& x, const CleanupRecord& y) {
        return x.id == y.id && x.entries == y.entries;
    });
}

std::pair<qsizetype, size_t> fingerprint(const QByteArray& bytes)
{
    return {bytes.size(), qHash(QByteArrayView(bytes), 0)};
}

} // namespace

struct HistoryModel::FileSide {
    fs::path file;
    fs::path damaged;
    fs::path lock;
    // The size and hash of what the writer last read from or wrote to the
    // file: a save that finds the file so need not read its records again.
    std::optional<std::pair<qsizetype, size_t>> seen;
    // Each record's text as it was last written or read. A history holds
    // many entries; only records that are new or whose entries changed are
    // written anew.
    QHash<QUuid, QByteArray> texts;
    // Set when "history.json" could not be read, or its damaged copy could
    // not be kept aside: then it must not be written over during this run.
    bool mustNotOverwrite = false;
    quint64 epoch = 0;
};

struct HistoryModel::Snapshot {
    Records records;
    std::vector<Change> changes;
    quint64 epoch = 0;
    // Records the model no longer shows, freed with the snapshot.
    Records retired;
};

struct HistoryModel::Saved {
    // The changes up to this one are on disk; 0 when nothing was written.
    quint64 writtenThrough = 0;
    // What the file holds, when the writer found it holding other records
    // than the ones it was handed; with the epoch that goes with them.
    std::optional<std::vector<CleanupRecord>> merged;
    quint64 epoch = 0;
};

struct HistoryModel::Loaded {
    ReadStatus status = ReadStatus::missing;
    bool salvaged = false;
    std::vector<CleanupRecord> records;
};

namespace {

// Writes the records, each from its kept text where there is one; on
// success the texts written are kept.
bool writeRecords(const fs::path& file, const std::vector<CleanupRecord>& records,
                  std::optional<std::pair<qsizetype, size_t>>& seen, QHash<QUuid, QByteArray>& kept)
{
    std::vector<QByteArray> texts;
    texts.reserve(records.size());
    QHash<QUuid, QByteArray> written;
    written.reserve(qsizetype(records.size()));
    for (const CleanupRecord& record : records) {
        const auto found = kept.constFind(record.id);
        texts.push_back(found != kept.cend() ? *found : encodeRecord(record));
        written.insert(record.id, texts.back());
    }
    const QByteArray bytes = joinHistory(texts);
    if (!writeFileAtomically(file, bytes))
        return false;
    seen = fingerprint(bytes);
    kept = std::move(written);
    return true;
}

} // namespace

fs::path HistoryModel::defaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    fs::path folder = base.isEmpty() ? FileSystemUtils::home() / "Library" / "Application Support" : textToPath(base);
    return folder / "Dravelyn Clean";
}

HistoryModel::HistoryModel(QObject* parent) : HistoryModel(defaultFolder(), Cleaner(), parent) {}

HistoryModel::HistoryModel(fs::path folder, Cleaner cleaner, QObject* parent)
    : QObject(parent)
    , m_records(std::make_shared<const std::vector<CleanupRecord>>())
    , m_fileURL(folder / "history.json")
    , m_damagedURL(folder / "history-damaged.json")
    , m_cleaner(std::move(cleaner))
    , m_file(std::make_shared<FileSide>())
{
    QDir().mkpath(pathToText(folder));
    m_file->file = m_fileURL;
    m_file->damaged = m_damagedURL;
    m_file->lock = folder / "history.lock";
    m_writer.setMaxThreadCount(1);
    m_loading = QtConcurrent::run(&m_writer, [file = m_file] { return load(*file); });
    // Taken in as soon as it is ready, if nothing asked for it before. The
    // watcher goes with the model, and the read's end with it.
    auto* watcher = new QFutureWatcher<std::shared_ptr<Loaded>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        ensureLoaded();
        watcher->deleteLater();
    });
    watcher->setFuture(*m_loading);
    // What was saved last is on disk before the program goes.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &HistoryModel::waitUntilSaved);
}

HistoryModel::~HistoryModel()
{
    m_writer.waitForDone();
}

void HistoryModel::waitUntilSaved()
{
    m_writer.waitForDone();
    takeSaved();
}

std::shared_ptr<HistoryModel::Loaded> HistoryModel::load(FileSide& file)
{
    auto loaded = std::make_shared<Loaded>();
    QByteArray bytes;
    loaded->status = readWhole(file.file, bytes);
    if (loaded->status == ReadStatus::failed) {
        // Something is there that could not be read: never write over it.
        file.mustNotOverwrite = true;
        return loaded;
    }
    if (loaded->status != ReadStatus::ok || bytes.isEmpty())
        return loaded;
    if (std::optional<std::vector<CleanupRecord>> records = decodeHistory(bytes)) {
        loaded->records = std::move(*records);
        file.seen = fingerprint(bytes);
        // Their texts as they stand in the file, so that the first save
        // writes only what changed.
        if (std::optional<std::vector<QByteArray>> texts = recordTexts(bytes);
            texts && texts->size() == loaded->records.size()) {
            file.texts.reserve(qsizetype(texts->size()));
            for (std::size_t i = 0; i < texts->size(); ++i)
                file.texts.insert(loaded->records[i].id, std::move((*texts)[i]));
        }
        return loaded;
    }
    // Damaged: keep the whole file aside before anything replaces it.
    if (!writeFileAtomically(file.damaged, bytes))
        file.mustNotOverwrite = true;
    loaded->records = salvageHistory(bytes);
    loaded->salvaged = true;
    return loaded;
}

void HistoryModel::ensureLoaded() const
{
    if (!m_loading)
        return;
    auto* self = const_cast<HistoryModel*>(this);
    const QFuture<std::shared_ptr<Loaded>> loading = *std::exchange(self->m_loading, std::nullopt);
    // Runs the read here if the writer has not started it yet.
    self->finishLoad(std::move(*loading.result()));
}

void HistoryModel::finishLoad(Loaded&& loaded)
{
    m_records = std::make_shared<const std::vector<CleanupRecord>>(std::move(loaded.records));
    ++m_generation;
    // The first use may be a view asking for a row: the views hear of the
    // records, and the salvaged ones are saved, once that call is over.
    QMetaObject::invokeMethod(
        this,
        [this, salvaged = loaded.salvaged] {
            if (salvaged && !m_records->empty())
                save();
            emit recordsChanged();
            checkTrash();
        },
        Qt::QueuedConnection);
}

void HistoryModel::apply(const Change& change, std::vector<CleanupRecord>& records)
{
    const auto withId = [&records](const QUuid& id) {
        return std::find_if(records.begin(), records.end(), [&](const CleanupRecord& record) { return record.id == id; });
    };
    switch (change.kind) {
    case Change::Kind::add:
        for (auto added = change.added.rbegin(); added != change.added.rend(); ++added) {
            if (withId(added->id) == records.end())
                records.insert(records.begin(), *added);
        }
        break;
    case Change::Kind::remove: {
        // Clearing names every record: look them up by hash.
        const QSet<QUuid> ids(change.ids.begin(), change.ids.end());
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const CleanupRecord& record) { return ids.contains(record.id); }),
                      records.end());
        break;
    }
    case Change::Kind::setEntries:
        for (const QUuid& id : change.ids) {
            if (const auto found = withId(id); found != records.end())
                found->entries = change.entries;
        }
        break;
    }
}

void HistoryModel::commit(Change change)
{
    change.sequence = m_nextSequence++;
    // The records are shared with the writer and the Trash look: the change
    // goes into a copy of the list, whose records share their entries.
    auto records = std::make_shared<std::vector<CleanupRecord>>(*m_records);
    apply(change, *records);
    // The records left behind (all of them, after Clear) are freed by the
    // writer, not here.
    m_retired = std::exchange(m_records, std::move(records));
    ++m_generation;
    emit recordsChanged();
    m_unsaved.push_back(std::move(change));
    save();
    checkTrash();
}

void HistoryModel::save()
{
    Snapshot snapshot{m_records, m_unsaved, m_epoch, std::exchange(m_retired, nullptr)};
    m_writer.start([this, file = m_file, snapshot = std::move(snapshot)] {
        Saved saved = writeOut(*file, snapshot);
        {
            const QMutexLocker locker(&m_savedLock);
            m_saved.push_back(std::move(saved));
        }
        // The model waits for its writer before it goes, so it is still here.
        QMetaObject::invokeMethod(this, &HistoryModel::takeSaved, Qt::QueuedConnection);
    });
}

HistoryModel::Saved HistoryModel::writeOut(FileSide& file, const Snapshot& snapshot)
{
    Saved saved;
    saved.epoch = file.epoch;
    if (file.mustNotOverwrite)
        return saved;
    const HistoryLock lock(file.lock);
    if (!lock.held())
        return saved; // the changes stay pending for the next save
    const quint64 through = snapshot.changes.empty() ? 0 : snapshot.changes.back().sequence;

    // What is on disk now: another copy may have written since this one read.
    QByteArray bytes;
    const ReadStatus status = readWhole(file.file, bytes);
    if (status == ReadStatus::failed) {
        file.mustNotOverwrite = true;
        return saved;
    }
    if (status == ReadStatus::ok && file.seen && *file.seen == fingerprint(bytes) && snapshot.epoch == file.epoch) {
        // As the writer left it, and the records handed over are what it
        // holds with the changes applied. A record whose entries changed is
        // written anew.
        for (const Change& change : snapshot.changes)
            if (change.kind == Change::Kind::setEntries)
                for (const QUuid& id : change.ids)
                    file.texts.remove(id);
        if (writeRecords(file.file, *snapshot.records, file.seen, file.texts))
            saved.writtenThrough = through;
        return saved;
    }
    file.seen.reset();
    file.texts.clear();
    std::vector<CleanupRecord> merged;
    bool decoded = true;
    if (status == ReadStatus::ok && !bytes.isEmpty()) {
        if (std::optional<std::vector<CleanupRecord>> records = decodeHistory(bytes)) {
            merged = std::move(*records);
        } else {
            if (!writeFileAtomically(file.damaged, bytes)) {
                file.mustNotOverwrite = true;
                return saved;
            }
            merged = salvageHistory(bytes);
            decoded = false;
        }
    }
    for (const Change& change : snapshot.changes)
        apply(change, merged);

    // Unwritten, the file still holds what was read, and the records shown
    // become that with the changes applied.
    if (writeRecords(file.file, merged, file.seen, file.texts))
        saved.writtenThrough = through;
    else if (status == ReadStatus::ok && decoded)
        file.seen = fingerprint(bytes);
    if (!sameRecords(merged, *snapshot.records)) {
        saved.epoch = ++file.epoch;
        saved.merged = std::move(merged);
    }
    return saved;
}

void HistoryModel::takeSaved()
{
    // The writer read the file before it saved anything.
    ensureLoaded();
    std::vector<Saved> taken;
    {
        const QMutexLocker locker(&m_savedLock);
        taken.swap(m_saved);
    }
    bool changed = false;
    for (Saved& saved : taken) {
        if (saved.writtenThrough > 0)
            std::erase_if(m_unsaved, [&](const Change& change) { return change.sequence <= saved.writtenThrough; });
        if (!saved.merged)
            continue;
        // What the file holds, with the changes made since that save.
        std::vector<CleanupRecord> records = std::move(*saved.merged);
        for (const Change& change : m_unsaved)
            apply(change, records);
        m_epoch = saved.epoch;
        if (!sameRecords(records, *m_records)) {
            m_records = std::make_shared<const std::vector<CleanupRecord>>(std::move(records));
            ++m_generation;
            changed = true;
        }
    }
    if (changed) {
        emit recordsChanged();
        checkTrash();
    }
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey,
                             const CleanResult& result)
{
    ensureLoaded();
    if (result.removedItems < 1)
        return;
    Change change{Change::Kind::add, {}, {}, {}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Entries of the Trash a clean deleted for good are recorded as emptying
    // the Trash records them: nothing to put back.
    const qint64 fromTrash = std::clamp<qint64>(result.deletedFromTrash, 0, result.removedItems);
    if (fromTrash >= 1)
        change.added.emplace_back(QUuid::createUuid(), now, S::trashHistoryLabel(), CleanupRecord::emptyTrashKey(),
                                  fromTrash, std::min(result.deletedFromTrashBytes, result.reclaimedBytes),
                                  std::vector<TrashedEntry>{});
    if (result.removedItems - fromTrash >= 1)
        change.added.emplace_back(QUuid::createUuid(), now, module, moduleKey, result.removedItems - fromTrash,
                                  result.reclaimedBytes - std::min(result.deletedFromTrashBytes, result.reclaimedBytes),
                                  result.restorable);
    commit(std::move(change));
}

void HistoryModel::clear()
{
    ensureLoaded();
    // The records this copy shows; one another copy adds meanwhile stays.
    Change change{Change::Kind::remove, {}, {}, {}};
    for (const CleanupRecord& record : *m_records)
        change.ids.push_back(record.id);
    commit(std::move(change));
}

QFuture<RestoreResult> HistoryModel::restore(const CleanupRecord& record)
{
    ensureLoaded();
    const QUuid id = record.id;
    // Both runs would rewrite the same record's pending entries.
    if (const auto running = m_restoring.constFind(id); running != m_restoring.cend())
        return *running;
    QFuture<RestoreResult> future = m_cleaner.restore(record.entries).then(this, [this, id](RestoreResult result) {
        m_restoring.remove(id);
        finishRestore(id, result);
        emit restoringChanged();
        return result;
    });
    // A put-back that ended already ran its continuation right here.
    if (!future.isFinished()) {
        m_restoring.insert(id, future);
        emit restoringChanged();
    }
    return future;
}

void HistoryModel::finishRestore(const QUuid& id, const RestoreResult& result)
{
    if (result.pending.empty()) {
        commit({Change::Kind::remove, {}, {id}, {}});
        return;
    }
    const bool shown = std::any_of(m_records->begin(), m_records->end(),
                                   [&](const CleanupRecord& record) { return record.id == id; });
    if (shown)
        commit({Change::Kind::setEntries, {}, {id}, result.pending});
    else
        save();
}

bool HistoryModel::canPutBack(const CleanupRecord& record) const
{
    return !record.entries.empty() && !m_goneFromTrash.contains(record.id);
}

void HistoryModel::checkTrash()
{
    // The read's end looks by itself.
    if (m_loading)
        return;
    if (m_checkingTrash)
        return; // the running look sees the generation move and looks again
    m_checkingTrash = true;
    // The look shares the records; it copies none of their entries.
    blockingPool().start([self = QPointer<HistoryModel>(this), records = m_records,
                          generation = m_generation] {
        QSet<QUuid> gone;
        try {
            for (const CleanupRecord& record : *records) {
                if (record.entries.empty())
                    continue;
                // Usually the first entry is still there, and the look stops
                // at it.
                const bool anyLeft = std::any_of(record.entries.begin(), record.entries.end(),
                                                 [](const TrashedEntry& entry) {
                                                     return Trash::holds(entry.trashed, entry.original);
                                                 });
                if (!anyLeft)
                    gone.insert(record.id);
            }
        } catch (...) {
            // Whatever went wrong, no button is taken away.
            gone.clear();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, gone, generation] {
                if (self)
                    self->finishTrashCheck(gone, generation);
            },
            Qt::QueuedConnection);
    });
}

void HistoryModel::finishTrashCheck(const QSet<QUuid>& gone, quint64 generation)
{
    m_checkingTrash = false;
    if (generation != m_generation) {
        checkTrash();
        return;
    }
    m_goneFromTrash = gone;
    emit trashChecked();
}

qint64 HistoryModel::totalReclaimed() const
{
    qint64 total = 0;
    for (const CleanupRecord& record : *m_records) {
        if (record.moduleKey == CleanupRecord::emptyTrashKey())
            total = saturatingAdd(total, record.reclaimedBytes);
    }
    return total;
}

} // namespace dravelyn

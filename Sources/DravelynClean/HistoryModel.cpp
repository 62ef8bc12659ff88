#include "HistoryModel.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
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
#include <iterator>
#include <dirent.h>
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

// Milliseconds of a clock that never goes back; never 0, which means "no
// time set".
qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count()
        + 1;
}

// An exclusive lock on the history's lock file, held while this lives. A
// writer holds it for one read and one write, so waiting is usually short;
// but a copy may hold it for seconds on a loaded machine, and a save given
// up would lose its records. So this waits as long as it takes, until the
// time in `giveUpAt` (steadyNow's clock, 0 for none) passes: the program's
// end sets one. A copy that hangs while holding it delays the writer, never
// the window.
class HistoryLock {
public:
    HistoryLock(const fs::path& file, const std::atomic<qint64>& giveUpAt)
    {
        m_fd.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!m_fd.valid())
            return;
        for (int attempt = 0;; ++attempt) {
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            const qint64 until = giveUpAt.load();
            if (until != 0 && steadyNow() >= until)
                return;
            // Often at first, when the other write is about to end; then
            // more calmly.
            QThread::msleep(attempt < 200 ? 10 : 50);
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
bool sameRecords(const HistoryRecords& a, const HistoryRecords& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CleanupRecord& x, const CleanupRecord& y) {
        return x.id == y.id && x.entries == y.entries;
    });
}

std::pair<qsizetype, size_t> fingerprint(const QByteArray& bytes)
{
    return {bytes.size(), qHash(QByteArrayView(bytes), 0)};
}

// Records a copy kept beside the file because it could not write them
// before it ended: "history-unsaved-<id>.json", in the history's own form.
// Each such file is written once and never changed, only removed.
const std::string kAsidePrefix = "history-unsaved-";
const std::string kAsideSuffix = ".json";
// What one pass takes in at most, files and bytes; the rest waits for the
// next save. One copy's unsaved records fill a single small file.
constexpr std::size_t kAsideFilesPerPass = 64;
constexpr std::size_t kAsideBytesPerPass = std::size_t(256) << 20;

struct KeptAside {
    std::string name;
    std::vector<CleanupRecord> records;
};

bool isAsideName(const std::string& name)
{
    return name.size() > kAsidePrefix.size() + kAsideSuffix.size() && name.starts_with(kAsidePrefix)
        && name.ends_with(kAsideSuffix);
}

// The kept-aside files of the folder that hold readable records. A file that
// is not a regular file, too large for what is left of the pass, or holds no
// readable record is left where it is and not counted.
std::vector<KeptAside> readKeptAside(const fs::path& folder)
{
    std::vector<KeptAside> found;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return found;
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (isAsideName(name))
                names.push_back(name);
        }
        ::closedir(listing);
    }
    // The oldest writers' names are no older than the others': any order
    // will do, as long as it is the same in every pass.
    std::sort(names.begin(), names.end());
    if (names.size() > kAsideFilesPerPass)
        names.resize(kAsideFilesPerPass);
    std::size_t budget = kAsideBytesPerPass;
    for (const std::string& name : names) {
        const std::optional<std::string> text = readSmallFileAt(dir.get(), name, budget, FinalLink::refuse);
        if (!text)
            continue;
        std::vector<CleanupRecord> records = salvageHistory(QByteArray::fromStdString(*text));
        if (records.empty())
            continue;
        budget -= text->size();
        found.push_back({name, std::move(records)});
    }
    return found;
}

// Flushes the folder's entries, so that a rename done before is on disk.
void syncFolder(const fs::path& folder)
{
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

void removeFrom(const fs::path& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        ::unlink((folder / name).c_str());
}

} // namespace

struct HistoryModel::FileSide {
    fs::path folder;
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
    // The model's changes up to this one are in the file: this writer wrote
    // them. The model hears of that later, and hands them over again until
    // it does; they are never applied a second time (another copy may have
    // undone them since).
    quint64 writtenThrough = 0;
    // When the writer stops waiting for the lock (steadyNow's clock); 0
    // while it waits for as long as it takes. Set by the main thread.
    std::atomic<qint64> giveUpAt{0};
    // The kept-aside file this model wrote last, if any.
    std::optional<std::string> ownAside;
    std::function<void()> afterWrite;
};

struct HistoryModel::Snapshot {
    HistoryRecords records;
    std::vector<Change> changes;
    quint64 epoch = 0;
    // Records the model no longer shows, freed with the snapshot.
    HistoryRecords retired;
};

struct HistoryModel::Saved {
    // The changes up to this one are on disk; 0 when nothing was written.
    quint64 writtenThrough = 0;
    // What the file holds, when the writer found it holding other records
    // than the ones it was handed; with the epoch that goes with them.
    std::optional<HistoryRecords> merged;
    quint64 epoch = 0;
};

struct HistoryModel::Loaded {
    ReadStatus status = ReadStatus::missing;
    bool salvaged = false;
    // Records another run kept aside were taken in: they go to the file.
    bool keptAside = false;
    std::vector<CleanupRecord> records;
    // The records, as the model keeps them: made on the writer.
    HistoryRecords list;
};

namespace {

// Writes the records, each from its kept text where there is one; on
// success the texts written are kept.
bool writeRecords(const fs::path& file, const HistoryRecords& records,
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
    : HistoryModel(std::move(folder), std::move(cleaner), Options(), parent)
{
}

HistoryModel::HistoryModel(fs::path folder, Cleaner cleaner, Options options, QObject* parent)
    : QObject(parent)
    , m_quitWait(options.quitWait)
    , m_beforeTrashLook(std::move(options.beforeTrashLook))
    , m_trashLookBudget(options.trashLookBudget)
    , m_fileURL(folder / "history.json")
    , m_damagedURL(folder / "history-damaged.json")
    , m_cleaner(std::move(cleaner))
    , m_file(std::make_shared<FileSide>())
{
    QDir().mkpath(pathToText(folder));
    m_file->folder = folder;
    m_file->file = m_fileURL;
    m_file->damaged = m_damagedURL;
    m_file->lock = folder / "history.lock";
    m_file->afterWrite = std::move(options.afterWrite);
    m_writer.setMaxThreadCount(1);
    m_loading = QtConcurrent::run(&m_writer, [file = m_file, beforeRead = std::move(options.beforeRead)] {
        if (beforeRead)
            beforeRead();
        std::shared_ptr<Loaded> loaded = load(*file);
        loaded->list = HistoryRecords(std::move(loaded->records));
        return loaded;
    });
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
    // Nothing is told of records taken in now.
    blockSignals(true);
    finishWriting();
}

void HistoryModel::waitUntilSaved()
{
    finishWriting();
    takeSaved();
}

void HistoryModel::finishWriting()
{
    ensureLoaded();
    m_file->giveUpAt.store(steadyNow() + qint64(m_quitWait.count()));
    m_writer.waitForDone();
    m_file->giveUpAt.store(0);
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
    // What an earlier run could not write goes in among what the file holds.
    const auto takeKeptAside = [&] {
        for (const KeptAside& kept : readKeptAside(file.folder)) {
            mergeKeptAside(loaded->records, kept.records);
            loaded->keptAside = true;
        }
    };
    if (loaded->status != ReadStatus::ok || bytes.isEmpty()) {
        takeKeptAside();
        return loaded;
    }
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
        takeKeptAside();
        return loaded;
    }
    // Damaged: keep the whole file aside before anything replaces it.
    if (!writeFileAtomically(file.damaged, bytes))
        file.mustNotOverwrite = true;
    loaded->records = salvageHistory(bytes);
    loaded->salvaged = true;
    takeKeptAside();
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
    m_records = std::move(loaded.list);
    ++m_generation;
    // What changed while the read ran, now on what it found.
    for (const std::function<void()>& change : std::exchange(m_afterRead, {}))
        change();
    // The views hear of the records, and the salvaged ones are saved, once
    // the call that took the read in is over.
    QMetaObject::invokeMethod(
        this,
        [this, mustSave = (loaded.salvaged && !m_records.empty()) || loaded.keptAside] {
            if (mustSave)
                save();
            emit recordsChanged();
            checkTrash();
        },
        Qt::QueuedConnection);
}

void HistoryModel::apply(const Change& change, HistoryRecords& records)
{
    switch (change.kind) {
    case Change::Kind::add:
        for (auto added = change.added.rbegin(); added != change.added.rend(); ++added) {
            if (!records.contains(added->id))
                records.prepend(*added);
        }
        break;
    case Change::Kind::remove: {
        // Clear on the very records it saw leaves none.
        if (change.ids.empty() && !change.cleared.empty() && records.sharesAllWith(change.cleared)) {
            records.clear();
            break;
        }
        // Clearing names every record: look them up by hash.
        QSet<QUuid> ids(change.ids.begin(), change.ids.end());
        ids.reserve(qsizetype(change.ids.size() + change.cleared.size()));
        for (const CleanupRecord& record : change.cleared)
            ids.insert(record.id);
        records.remove(ids);
        break;
    }
    case Change::Kind::setEntries:
        for (const QUuid& id : change.ids)
            records.setEntries(id, change.entries);
        break;
    }
}

void HistoryModel::commit(Change change)
{
    if (m_loading) {
        m_afterRead.push_back([this, change] { commit(change); });
        return;
    }
    change.sequence = m_nextSequence++;
    // The records are shared with the writer and the Trash look: the change
    // copies the blocks of records it touches. The records left behind (all
    // of them, after Clear) are freed by the writer, not here.
    m_retired = m_records;
    apply(change, m_records);
    ++m_generation;
    emit recordsChanged();
    m_unsaved.push_back(std::move(change));
    save();
    checkTrash();
}

void HistoryModel::save()
{
    Snapshot snapshot{m_records, m_unsaved, m_epoch, std::exchange(m_retired, {})};
    m_writer.start([this, file = m_file, snapshot = std::move(snapshot)] {
        Saved saved = writeOut(*file, snapshot);
        if (file->afterWrite)
            file->afterWrite();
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
    const HistoryLock lock(file.lock, file.giveUpAt);
    if (!lock.held()) {
        // The changes stay pending for the next save; when the program ends
        // there is none, and the new records go beside the file.
        if (file.giveUpAt.load() != 0)
            keepAside(file, snapshot);
        return saved;
    }
    const quint64 through = snapshot.changes.empty() ? 0 : snapshot.changes.back().sequence;
    // What copies that ended could not write, this one's own included.
    const std::vector<KeptAside> aside = readKeptAside(file.folder);
    const auto written = [&] {
        saved.writtenThrough = through;
        file.writtenThrough = std::max(file.writtenThrough, through);
        if (aside.empty() && !file.ownAside)
            return;
        // Their records are in the file: once that is on disk, they go.
        syncFolder(file.folder);
        std::vector<std::string> names;
        for (const KeptAside& kept : aside)
            names.push_back(kept.name);
        if (file.ownAside)
            names.push_back(*std::exchange(file.ownAside, std::nullopt));
        removeFrom(file.folder, names);
    };

    // What is on disk now: another copy may have written since this one read.
    QByteArray bytes;
    const ReadStatus status = readWhole(file.file, bytes);
    if (status == ReadStatus::failed) {
        file.mustNotOverwrite = true;
        return saved;
    }
    if (status == ReadStatus::ok && aside.empty() && file.seen && *file.seen == fingerprint(bytes)
        && snapshot.epoch == file.epoch) {
        // As the writer left it, and the records handed over are what it
        // holds with the changes applied. A record whose entries changed is
        // written anew.
        for (const Change& change : snapshot.changes)
            if (change.kind == Change::Kind::setEntries)
                for (const QUuid& id : change.ids)
                    file.texts.remove(id);
        if (writeRecords(file.file, snapshot.records, file.seen, file.texts))
            written();
        return saved;
    }
    file.seen.reset();
    file.texts.clear();
    std::vector<CleanupRecord> read;
    bool decoded = true;
    if (status == ReadStatus::ok && !bytes.isEmpty()) {
        if (std::optional<std::vector<CleanupRecord>> records = decodeHistory(bytes)) {
            read = std::move(*records);
        } else {
            if (!writeFileAtomically(file.damaged, bytes)) {
                file.mustNotOverwrite = true;
                return saved;
            }
            read = salvageHistory(bytes);
            decoded = false;
        }
    }
    // Kept aside before any change of this snapshot was made.
    for (const KeptAside& kept : aside)
        mergeKeptAside(read, kept.records);
    HistoryRecords merged(std::move(read));
    for (const Change& change : snapshot.changes)
        if (change.sequence > file.writtenThrough)
            apply(change, merged);

    // Unwritten, the file still holds what was read, and the records shown
    // become that with the changes applied.
    if (writeRecords(file.file, merged, file.seen, file.texts))
        written();
    else if (status == ReadStatus::ok && decoded)
        file.seen = fingerprint(bytes);
    if (!sameRecords(merged, snapshot.records)) {
        saved.epoch = ++file.epoch;
        saved.merged = std::move(merged);
    }
    return saved;
}

void HistoryModel::keepAside(FileSide& file, const Snapshot& snapshot)
{
    // The records this model added and could not write, as they stand now.
    QSet<QUuid> added;
    for (const Change& change : snapshot.changes)
        if (change.kind == Change::Kind::add && change.sequence > file.writtenThrough)
            for (const CleanupRecord& record : change.added)
                added.insert(record.id);
    std::vector<CleanupRecord> kept;
    for (const CleanupRecord& record : snapshot.records)
        if (added.contains(record.id))
            kept.push_back(record);
    // A file once written is never changed: a copy taking it in may be
    // reading it. A newer one replaces it, holding all it held still shown.
    const std::optional<std::string> older = std::exchange(file.ownAside, std::nullopt);
    if (!kept.empty()) {
        const std::string name
            = kAsidePrefix + QUuid::createUuid().toString(QUuid::Id128).toStdString() + kAsideSuffix;
        if (!writeFileAtomically(file.folder / name, encodeHistory(kept))) {
            file.ownAside = older;
            return;
        }
        syncFolder(file.folder);
        file.ownAside = name;
    }
    if (older)
        removeFrom(file.folder, {*older});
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
    // The changes on disk now (Clear's holds every record it took away), and
    // the lists a merge made or replaced: the writer frees them, not the main
    // thread.
    std::vector<Change> written;
    std::vector<HistoryRecords> replaced;
    for (Saved& saved : taken) {
        if (saved.writtenThrough > 0) {
            const auto unwritten = std::stable_partition(m_unsaved.begin(), m_unsaved.end(), [&](const Change& change) {
                return change.sequence > saved.writtenThrough;
            });
            std::move(unwritten, m_unsaved.end(), std::back_inserter(written));
            m_unsaved.erase(unwritten, m_unsaved.end());
        }
        if (!saved.merged)
            continue;
        // What the file holds, with the changes made since that save.
        HistoryRecords records = std::move(*saved.merged);
        for (const Change& change : m_unsaved)
            apply(change, records);
        m_epoch = saved.epoch;
        if (!sameRecords(records, m_records)) {
            std::swap(records, m_records);
            ++m_generation;
            changed = true;
        }
        replaced.push_back(std::move(records));
    }
    if (!written.empty() || !replaced.empty())
        m_writer.start([written = std::move(written), replaced = std::move(replaced)] {});
    if (changed) {
        emit recordsChanged();
        checkTrash();
    }
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey,
                             const CleanResult& result)
{
    addRecord(module, moduleKey, result, result.removedItems < 1 ? std::vector<TrashedEntry>{} : result.restorable);
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey, CleanResult&& result)
{
    std::vector<TrashedEntry> entries = std::move(result.restorable);
    result.restorable.clear();
    addRecord(module, moduleKey, result, std::move(entries));
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey,
                             const CleanResult& result, std::vector<TrashedEntry> entries)
{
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
                                  std::move(entries));
    for (const CleanupRecord& record : change.added)
        m_addedHere.insert(record.id);
    commit(std::move(change));
}

void HistoryModel::clear()
{
    // What it clears is known once the read lands.
    if (m_loading) {
        m_afterRead.push_back([this] { clear(); });
        return;
    }
    // The records this copy shows; one another copy adds meanwhile stays.
    Change change{Change::Kind::remove, {}, {}, {}};
    change.cleared = m_records;
    commit(std::move(change));
}

QFuture<RestoreResult> HistoryModel::restore(const CleanupRecord& record)
{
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
    if (m_loading) {
        m_afterRead.push_back([this, id, result] { finishRestore(id, result); });
        return;
    }
    if (result.pending.empty()) {
        commit({Change::Kind::remove, {}, {id}, {}});
        return;
    }
    if (m_records.contains(id))
        commit({Change::Kind::setEntries, {}, {id}, result.pending});
    else
        save();
}

bool HistoryModel::canPutBack(const CleanupRecord& record) const
{
    return isPutBackKnown(record) && !record.entries.empty() && !m_goneFromTrash.contains(record.id);
}

bool HistoryModel::isPutBackKnown(const CleanupRecord& record) const
{
    return record.entries.empty() || m_trashAnswered.contains(record.id) || m_addedHere.contains(record.id);
}

namespace {

// Records looked at under one deadline: a Trash that does not answer costs
// each group of records at most one wait, and once abandoned it is given up
// at once in every later group.
constexpr std::size_t recordsPerLook = 64;

// Looks whether each record still has an entry in the Trash and hands
// `deliver` each record's answer (gone or not) as soon as it is known. The
// entries of one record that lie in one Trash are looked at together, where
// a deadline can abandon the look: a Trash that does not answer within
// `budget` (a volume whose server went away) leaves its records unknown,
// never gone.
void lookIntoTrash(const HistoryRecords& records, std::chrono::milliseconds budget,
                   const std::function<void(const QUuid& id, bool gone)>& deliver)
{
    struct Look {
        std::size_t record = 0;
        std::vector<const TrashedEntry*> entries;
    };
    struct Progress {
        std::size_t waiting = 0; // looks not answered yet
        bool unanswered = false;  // a look gave no answer
        bool done = false;        // the answer was handed on
    };
    for (std::size_t first = 0; first < records.size(); first += recordsPerLook) {
        const std::size_t end = std::min(records.size(), first + recordsPerLook);
        std::vector<Look> looks;
        std::vector<AbandonableWork::Piece> pieces;
        std::vector<Progress> progress(end - first);
        for (std::size_t at = first; at < end; ++at) {
            const CleanupRecord& record = records[at];
            if (record.entries.empty()) {
                progress[at - first].done = true;
                continue;
            }
            // One look per Trash the record's entries lie in (its folder
            // holding "files/NAME").
            std::vector<std::pair<std::string, std::size_t>> trashes; // folder -> look
            for (const TrashedEntry& entry : record.entries) {
                std::string folder = entry.trashed.parent_path().parent_path().native();
                auto found = std::find_if(trashes.begin(), trashes.end(),
                                          [&](const auto& trash) { return trash.first == folder; });
                if (found == trashes.end()) {
                    trashes.emplace_back(std::move(folder), looks.size());
                    looks.push_back(Look{at, {}});
                    found = trashes.end() - 1;
                }
                looks[found->second].entries.push_back(&entry);
            }
            progress[at - first].waiting = trashes.size();
            for (auto& [folder, look] : trashes) {
                AbandonableWork::Piece piece;
                piece.source = "trash:" + folder;
                // The records outlive the look: the caller holds them.
                piece.work = [entries = looks[look].entries]() -> std::optional<std::string> {
                    // Usually the first entry is still there, and the look
                    // stops at it.
                    const bool anyLeft = std::any_of(entries.begin(), entries.end(), [](const TrashedEntry* entry) {
                        return Trash::holds(entry->trashed, entry->original);
                    });
                    return std::string(anyLeft ? "1" : "0");
                };
                pieces.push_back(std::move(piece));
            }
        }
        const auto answered = [&](std::size_t look, const std::optional<std::string>& result) {
            Progress& state = progress[looks[look].record - first];
            if (state.done)
                return;
            const QUuid& id = records[looks[look].record].id;
            if (result && *result == "1") {
                state.done = true;
                deliver(id, false);
                return;
            }
            state.unanswered = state.unanswered || !result;
            if (--state.waiting == 0) {
                state.done = true;
                deliver(id, !state.unanswered);
            }
        };
        AbandonableWork::run(std::move(pieces), AbandonableWork::Clock::now() + budget, answered);
        // What did not answer in time is unknown: still offered.
        for (std::size_t at = first; at < end; ++at)
            if (!progress[at - first].done)
                deliver(records[at].id, false);
    }
}

// Answers landed on the pool, until the main thread takes them: at most one
// delivery is waiting at a time.
struct LandedAnswers {
    QMutex lock;
    std::vector<std::pair<QUuid, bool>> answers;
    bool posted = false;
};

} // namespace

void HistoryModel::checkTrash()
{
    // The read's end looks by itself.
    if (m_loading)
        return;
    if (m_checkingTrash)
        return; // the running look sees the generation move and looks again
    m_checkingTrash = true;
    // The look shares the records; it copies none of their entries.
    blockingPool().start([self = QPointer<HistoryModel>(this), records = m_records, generation = m_generation,
                          beforeLook = m_beforeTrashLook, budget = m_trashLookBudget] {
        if (beforeLook)
            beforeLook();
        const auto landed = std::make_shared<LandedAnswers>();
        const auto deliver = [&](const QUuid& id, bool gone) {
            const QMutexLocker locker(&landed->lock);
            landed->answers.emplace_back(id, gone);
            if (landed->posted)
                return;
            landed->posted = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, landed, generation] {
                    std::vector<TrashAnswer> answers;
                    {
                        const QMutexLocker locker(&landed->lock);
                        answers.reserve(landed->answers.size());
                        for (const auto& [id, gone] : landed->answers)
                            answers.push_back(TrashAnswer{id, gone});
                        landed->answers.clear();
                        landed->posted = false;
                    }
                    if (self)
                        self->takeTrashAnswers(answers, generation);
                },
                Qt::QueuedConnection);
        };
        try {
            lookIntoTrash(records, budget, deliver);
        } catch (...) {
            // Whatever went wrong, no button is taken away: what was not
            // answered stays unknown.
        }
        // After every delivery posted above.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation] {
                if (self)
                    self->finishTrashCheck(generation);
            },
            Qt::QueuedConnection);
    });
}

void HistoryModel::takeTrashAnswers(const std::vector<TrashAnswer>& answers, quint64 generation)
{
    // A newer look follows, which answers for the records as they are now.
    if (generation != m_generation || answers.empty())
        return;
    for (const TrashAnswer& answer : answers) {
        m_trashAnswered.insert(answer.id);
        if (answer.gone)
            m_goneFromTrash.insert(answer.id);
        else
            m_goneFromTrash.remove(answer.id);
    }
    emit trashChecked();
}

void HistoryModel::finishTrashCheck(quint64 generation)
{
    m_checkingTrash = false;
    if (generation != m_generation) {
        checkTrash();
        return;
    }
    // Records that are no longer shown are forgotten.
    QSet<QUuid> shown;
    shown.reserve(qsizetype(m_records.size()));
    for (const CleanupRecord& record : m_records)
        shown.insert(record.id);
    m_trashAnswered.intersect(shown);
    m_goneFromTrash.intersect(shown);
}

qint64 HistoryModel::totalReclaimed() const
{
    qint64 total = 0;
    for (const CleanupRecord& record : m_records) {
        if (record.moduleKey == CleanupRecord::emptyTrashKey())
            total = saturatingAdd(total, record.reclaimedBytes);
    }
    return total;
}

} // namespace dravelyn

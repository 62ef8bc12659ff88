#include "DravelynCore/Cleaning/HistoryStore.h"
#include "DravelynCore/Cleaning/HistoryStoreFiles.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <climits>
#include <map>
#include <set>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

using namespace historyfiles;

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

// The largest journal read: one of a clean of a million paths.
constexpr std::size_t kMaxJournalBytes = std::size_t(512) << 20;
// Journals taken in at one read at most; the rest wait for the next start.
constexpr std::size_t kJournalsPerRead = 256;

struct KeptAside {
    std::string name;
    std::vector<CleanupRecord> records;
};

bool isAsideName(const std::string& name)
{
    return name.size() > kAsidePrefix.size() + kAsideSuffix.size() && name.starts_with(kAsidePrefix)
        && name.ends_with(kAsideSuffix);
}

std::vector<std::string> namesIn(int dirFd, const std::function<bool(const std::string&)>& wanted)
{
    std::vector<std::string> names;
    const int listingFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listingFd < 0)
        return names;
    DIR* listing = ::fdopendir(listingFd);
    if (!listing) {
        ::close(listingFd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (wanted(name))
            names.push_back(name);
    }
    ::closedir(listing);
    // Any order will do, as long as it is the same in every pass.
    std::sort(names.begin(), names.end());
    return names;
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
    std::vector<std::string> names = namesIn(dir.get(), isAsideName);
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

bool isJournalName(const std::string& name)
{
    return (name.starts_with(kOpenPrefix) || name.starts_with(kDonePrefix))
        && (name.ends_with(kJournalSuffix) || name.ends_with(kTempSuffix));
}

std::string fileIdOf(const std::string& name)
{
    const std::size_t prefix = name.starts_with(kOpenPrefix) ? kOpenPrefix.size() : kDonePrefix.size();
    const std::size_t suffix = name.ends_with(kJournalSuffix) ? kJournalSuffix.size() : kTempSuffix.size();
    return name.size() > prefix + suffix ? name.substr(prefix, name.size() - prefix - suffix) : std::string();
}

// Applies what came of a run to records read from disk (newest first).
void applyOutcome(const JournalOutcome& outcome, std::vector<CleanupRecord>& records)
{
    if (outcome.kind != JournalKind::putBack) {
        mergeKeptAside(records, outcome.records);
        return;
    }
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const CleanupRecord& record) { return record.id == outcome.id; });
    if (found == records.end())
        return;
    if (outcome.pending.empty())
        records.erase(found);
    else
        found->entries = TrashedEntries(outcome.pending);
}

} // namespace

struct HistoryStore::FileSide {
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
    // The owner's changes up to this one are in the file: this writer wrote
    // them. The owner hears of that later, and hands them over again until
    // it does; they are never applied a second time (another copy may have
    // undone them since).
    quint64 writtenThrough = 0;
    // When the writer stops waiting for the lock (steadyNow's clock); 0
    // while it waits for as long as it takes.
    std::atomic<qint64> giveUpAt{0};
    // The kept-aside file this store wrote last, if any.
    std::optional<std::string> ownAside;
    std::function<void()> afterWrite;
    // Journals the first read took in: they go once the first save is on
    // disk. Those of runs that ended without saying stay locked meanwhile.
    std::vector<std::string> takenJournals;
    std::vector<UniqueFd> heldJournals;
    // What those journals said, or were completed to: until it is on disk,
    // a save that finds the file changed applies it again.
    std::vector<JournalOutcome> takenOutcomes;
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

// Takes in every journal of the folder that no running copy holds: what
// came of each run, or, for a run that never said, what the Trash holds of
// it. The journals taken in are noted, to go once the records are on disk.
bool takeInJournals(HistoryStore::FileSide& side, const TrashLookContext& base,
                    std::vector<CleanupRecord>& records)
{
    const UniqueFd dir(::open(side.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return false;
    std::vector<std::string> names = namesIn(dir.get(), isJournalName);
    if (names.empty())
        return false;
    if (names.size() > kJournalsPerRead)
        names.resize(kJournalsPerRead);

    struct Taken {
        std::string name;
        std::string fileId;
        JournalContent content;
    };
    std::vector<Taken> taken;
    std::set<std::string> done;
    for (const std::string& name : names) {
        // A journal or a part-written one that its writer still holds is a
        // running copy's; one whose writer has gone is this start's.
        UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0)
            continue;
        if (name.ends_with(kTempSuffix)) {
            ::unlinkat(dir.get(), name.c_str(), 0);
            continue;
        }
        if (std::size_t(st.st_size) > kMaxJournalBytes)
            continue;
        const std::optional<std::string> text = readSmallFileAt(dir.get(), name, kMaxJournalBytes, FinalLink::refuse);
        if (!text)
            continue;
        JournalContent content = decodeJournal(QByteArray::fromStdString(*text));
        if (std::holds_alternative<std::monostate>(content))
            continue; // not one this program wrote: left where it is
        if (std::holds_alternative<JournalOutcome>(content))
            done.insert(fileIdOf(name));
        else
            side.heldJournals.push_back(std::move(fd));
        taken.push_back({name, fileIdOf(name), std::move(content)});
    }
    if (taken.empty())
        return false;
    const auto beganOf = [](const Taken& journal) {
        if (const auto* outcome = std::get_if<JournalOutcome>(&journal.content))
            return outcome->began;
        return std::get<JournalIntent>(journal.content).began;
    };
    std::stable_sort(taken.begin(), taken.end(),
                     [&](const Taken& a, const Taken& b) { return beganOf(a) < beganOf(b); });

    // What runs said came of them; then what the Trash says of the others.
    for (const Taken& journal : taken)
        if (const auto* outcome = std::get_if<JournalOutcome>(&journal.content)) {
            applyOutcome(*outcome, records);
            side.takenOutcomes.push_back(*outcome);
        }
    std::optional<TrashLookContext> context;
    for (const Taken& journal : taken) {
        const auto* intent = std::get_if<JournalIntent>(&journal.content);
        if (!intent || done.contains(journal.fileId))
            continue;
        const bool recorded = std::any_of(records.begin(), records.end(),
                                          [&](const CleanupRecord& record) { return record.id == intent->id; });
        if (intent->kind != JournalKind::putBack && recorded)
            continue;
        if (!context) {
            context = base;
            for (const CleanupRecord& record : records)
                for (const TrashedEntry& entry : record.entries)
                    context->recorded.insert(standardized(entry.trashed).native());
        }
        const Completion completion = completeFromTrash(*intent, *context);
        applyOutcome(completion.outcome, records);
        side.takenOutcomes.push_back(completion.outcome);
        for (const CleanupRecord& record : completion.outcome.records)
            for (const TrashedEntry& entry : record.entries)
                context->recorded.insert(standardized(entry.trashed).native());
        if (completion.unanswered) {
            // Left for the next start, under a name of its own.
            bool ok = false;
            const std::string rest =
                kOpenPrefix + QUuid::createUuid().toString(QUuid::Id128).toStdString() + kJournalSuffix;
            UniqueFd kept = writeJournalFile(dir.get(), rest, encodeJournal(*completion.unanswered), ok);
            if (!ok)
                continue; // this journal stays, to be completed again
        }
    }
    for (const Taken& journal : taken)
        side.takenJournals.push_back(journal.name);
    // A record a Put Back changed is written anew, not from its text as read.
    for (const JournalOutcome& outcome : side.takenOutcomes)
        if (outcome.kind == JournalKind::putBack)
            side.texts.remove(outcome.id);
    return true;
}

} // namespace

fs::path HistoryStore::defaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    fs::path folder = base.isEmpty() ? FileSystemUtils::home() / "Library" / "Application Support" : textToPath(base);
    return folder / "Dravelyn Clean";
}

HistoryStore::HistoryStore(fs::path folder) : HistoryStore(std::move(folder), Options()) {}

HistoryStore::HistoryStore(fs::path folder, Options options)
    : m_folder(folder)
    , m_file(folder / "history.json")
    , m_damaged(folder / "history-damaged.json")
    , m_side(std::make_shared<FileSide>())
    , m_shared(std::make_shared<Shared>())
    , m_beforeRead(std::move(options.beforeRead))
{
    m_side->folder = folder;
    m_side->file = m_file;
    m_side->damaged = m_damaged;
    m_side->lock = folder / "history.lock";
    m_side->afterWrite = std::move(options.afterWrite);
    m_shared->folder = folder;
    m_shared->budget = options.journalBudget;
    m_shared->lookBudget = options.lookBudget;
    m_shared->homeTrash = options.homeTrash ? *options.homeTrash : Trash::defaultHomeTrash();
    m_shared->beforeTrashLook = std::move(options.beforeTrashLook);
    m_writer.setMaxThreadCount(1);
}

HistoryStore::~HistoryStore()
{
    m_writer.waitForDone();
}

HistoryStore::Answer HistoryStore::answer() const
{
    return m_shared->answer.load();
}

void HistoryStore::setOnAnswerChanged(std::function<void()> told)
{
    const std::lock_guard<std::mutex> locked(m_shared->lock);
    m_shared->told = std::move(told);
}

bool HistoryStore::probe()
{
    std::vector<std::function<bool()>> works;
    works.emplace_back([folder = m_folder] {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return dir.valid();
    });
    const auto answers = AbandonableWork::runEach<bool>({m_shared->source()}, std::move(works),
                                                        AbandonableWork::Clock::now() + m_shared->lookBudget);
    const bool answered = !answers.empty() && answers[0].has_value();
    m_shared->note(answered);
    return answered;
}

QFuture<std::shared_ptr<HistoryStore::Loaded>> HistoryStore::load()
{
    if (m_loading)
        return *m_loading;
    m_loading = QtConcurrent::run(&m_writer, [side = m_side, shared = m_shared, beforeRead = m_beforeRead] {
        if (beforeRead)
            beforeRead();
        auto loaded = std::make_shared<Loaded>();
        FileSide& file = *side;
        std::error_code ec;
        fs::create_directories(file.folder, ec);
        std::vector<CleanupRecord> records;
        QByteArray bytes;
        const ReadStatus status = readWhole(file.file, bytes);
        shared->note(true);
        if (status == ReadStatus::failed) {
            // Something is there that could not be read: never write over it.
            file.mustNotOverwrite = true;
            return loaded;
        }
        if (status == ReadStatus::ok && !bytes.isEmpty()) {
            if (std::optional<std::vector<CleanupRecord>> decoded = decodeHistory(bytes)) {
                records = std::move(*decoded);
                file.seen = fingerprint(bytes);
                // Their texts as they stand in the file, so that the first
                // save writes only what changed.
                if (std::optional<std::vector<QByteArray>> texts = recordTexts(bytes);
                    texts && texts->size() == records.size()) {
                    file.texts.reserve(qsizetype(texts->size()));
                    for (std::size_t i = 0; i < texts->size(); ++i)
                        file.texts.insert(records[i].id, std::move((*texts)[i]));
                }
            } else {
                // Damaged: keep the whole file aside before anything replaces it.
                if (!writeFileAtomically(file.damaged, bytes))
                    file.mustNotOverwrite = true;
                records = salvageHistory(bytes);
                loaded->mustSave = !records.empty();
            }
        }
        // What an earlier run could not write goes in among what the file holds.
        for (const KeptAside& kept : readKeptAside(file.folder)) {
            mergeKeptAside(records, kept.records);
            loaded->mustSave = true;
        }
        if (takeInJournals(file, shared->lookContext(), records))
            loaded->mustSave = true;
        loaded->list = HistoryRecords(std::move(records));
        return loaded;
    });
    return *m_loading;
}

void HistoryStore::apply(const Change& change, HistoryRecords& records)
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

namespace {

// Keeps the records the snapshot added beside the file, when they cannot be
// written before the program ends.
void keepAside(HistoryStore::FileSide& file, const HistoryStore::Snapshot& snapshot)
{
    // The records added and not written, as they stand now.
    QSet<QUuid> added;
    for (const HistoryStore::Change& change : snapshot.changes)
        if (change.kind == HistoryStore::Change::Kind::add && change.sequence > file.writtenThrough)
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

HistoryStore::Saved writeOut(HistoryStore::FileSide& file, const HistoryStore::Snapshot& snapshot)
{
    HistoryStore::Saved saved;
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
        // The journals of the changes on disk now, and those the read took in.
        std::vector<std::string> names = std::exchange(file.takenJournals, {});
        file.takenOutcomes.clear();
        for (const HistoryStore::Change& change : snapshot.changes)
            names.insert(names.end(), change.journals.begin(), change.journals.end());
        if (aside.empty() && !file.ownAside && names.empty())
            return;
        // Their records are in the file: once that is on disk, they go.
        syncFolder(file.folder);
        for (const KeptAside& kept : aside)
            names.push_back(kept.name);
        if (file.ownAside)
            names.push_back(*std::exchange(file.ownAside, std::nullopt));
        removeFrom(file.folder, names);
        file.heldJournals.clear();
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
        for (const HistoryStore::Change& change : snapshot.changes)
            if (change.kind == HistoryStore::Change::Kind::setEntries)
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
    // Kept aside, or journaled, before any change of this snapshot was made.
    for (const KeptAside& kept : aside)
        mergeKeptAside(read, kept.records);
    for (const JournalOutcome& outcome : file.takenOutcomes)
        applyOutcome(outcome, read);
    HistoryRecords merged(std::move(read));
    for (const HistoryStore::Change& change : snapshot.changes)
        if (change.sequence > file.writtenThrough)
            HistoryStore::apply(change, merged);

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

} // namespace

void HistoryStore::save(Snapshot snapshot, std::function<void(Saved)> landed)
{
    m_writer.start([side = m_side, snapshot = std::move(snapshot), landed = std::move(landed)] {
        Saved saved = writeOut(*side, snapshot);
        if (side->afterWrite)
            side->afterWrite();
        if (landed)
            landed(std::move(saved));
    });
}

void HistoryStore::giveUpLockAt(std::optional<QDeadlineTimer> deadline)
{
    m_side->giveUpAt.store(deadline ? steadyNow() + std::max<qint64>(deadline->remainingTime(), 0) : 0);
}

bool HistoryStore::waitForWriter(QDeadlineTimer deadline)
{
    if (deadline.isForever()) {
        m_writer.waitForDone();
        return true;
    }
    return m_writer.waitForDone(int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX)));
}

} // namespace dravelyn

/*
 * Writes a cleaning run's journal to disk. It writes an "open" file holding what the run means to
 * do before the run acts, and a "done" file holding what came of it once it ends; after the done
 * file is written, the open file is removed. Each file is written to a temporary name, synced,
 * renamed into place, and then the folder is synced. Disk work runs through AbandonableWork within
 * the shared time budget. The shared Held state lets a write that lands after the caller gave up
 * remove itself. The open file's flock stays held until the Journal is destroyed or finished.
 */
#include "DravelynCore/Cleaning/HistoryStoreFiles.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/SmallFile.h"

#include <QDateTime>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace historyfiles {

namespace {

// Loops because write may accept fewer bytes than asked, and retries a call cut short by a signal
// (EINTR); any other error returns false.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += qsizetype(n);
    }
    return true;
}

} // namespace

UniqueFd writeJournalFile(int dirFd, const std::string& name, const QByteArray& bytes, bool& ok)
{
    ok = false;
    // Swaps the journal suffix for the temp suffix, so name must end in kJournalSuffix.
    const std::string temp = name.substr(0, name.size() - kJournalSuffix.size()) + kTempSuffix;
    // O_EXCL makes the open fail if the temp file already exists; the invalid fd is then returned
    // with ok still false.
    UniqueFd fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid())
        return fd;
    // Locked before anything is in it: a start that finds it unlocked knows
    // its writer has gone.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    // If any step fails, the temp file is removed and an empty fd is returned, so no half-written
    // journal takes the final name.
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0
        || ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return UniqueFd();
    }
    ::fsync(dirFd);
    ok = true;
    // The returned fd carries the flock; closing it releases the lock.
    return fd;
}

// Mount points from /proc/self/mountinfo, standardized; empty when the table cannot be read.
std::vector<fs::path> mountPoints()
{
    std::vector<fs::path> points;
    if (const std::optional<std::string> table =
            readSmallFile("/proc/self/mountinfo", MountTable::maxTableBytes, FinalLink::follow))
        for (const MountEntry& entry : MountTable::parse(*table))
            points.push_back(standardized(entry.mountPoint));
    return points;
}

} // namespace historyfiles

using namespace historyfiles;

// The journal's files, and the lock of the one that says what the run means
// to do, held while the run may still act.
struct HistoryStore::Journal::Held {
    // Guards fd and givenUp between the abandonable worker and the caller.
    std::mutex lock;
    std::string openName;
    std::string doneName;
    UniqueFd fd;
    // The caller stopped waiting: a write that ends after that undoes itself.
    bool givenUp = false;
};

HistoryStore::Journal::Journal(JournalIntent intent, std::shared_ptr<Held> held, std::shared_ptr<Shared> shared)
    : m_intent(std::move(intent)), m_held(std::move(held)), m_shared(std::move(shared))
{
}

// Taking the lock keeps the release from racing a worker that is still storing or dropping fd.
HistoryStore::Journal::~Journal()
{
    // A run that never finished leaves its journal for the next start; the
    // lock goes, so that another copy may complete it too.
    const std::lock_guard<std::mutex> locked(m_held->lock);
    m_held->fd.reset();
}

std::shared_ptr<HistoryStore::Journal> HistoryStore::begin(JournalIntent intent)
{
    // Fills in an id and a start time only where the caller left them unset.
    if (intent.id.isNull())
        intent.id = QUuid::createUuid();
    if (!intent.began.isValid())
        intent.began = QDateTime::currentDateTimeUtc();
    auto held = std::make_shared<Journal::Held>();
    // The file names come from their own UUID, not from intent.id.
    const std::string fileId = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    held->openName = kOpenPrefix + fileId + kJournalSuffix;
    held->doneName = kDonePrefix + fileId + kJournalSuffix;
    std::vector<std::function<bool()>> works;
    works.emplace_back([held, folder = m_folder, bytes = encodeJournal(intent)] {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid())
            return false;
        bool ok = false;
        UniqueFd fd = writeJournalFile(dir.get(), held->openName, bytes, ok);
        // The lock is taken after the write, so exactly one side cleans up: either this check sees
        // givenUp, or the caller later finds fd valid.
        const std::lock_guard<std::mutex> locked(held->lock);
        if (ok && held->givenUp) {
            // Nothing acted on it.
            ::unlinkat(dir.get(), held->openName.c_str(), 0);
            return false;
        }
        held->fd = std::move(fd);
        return ok;
    });
    const auto answers = AbandonableWork::runEach<bool>({m_shared->source()}, std::move(works),
                                                        AbandonableWork::Clock::now() + m_shared->budget);
    // Counts as answered only when the work returned within the budget; a worker still running
    // gives an empty value.
    const bool answered = !answers.empty() && answers[0].has_value();
    m_shared->note(answered);
    // A timeout and a failed write are handled alike: the run does not begin.
    if (!answered || !*answers[0]) {
        const std::lock_guard<std::mutex> locked(held->lock);
        held->givenUp = true;
        if (held->fd.valid()) {
            // Written just after the look gave up: nothing will act on it.
            ::unlink((m_folder / held->openName).c_str());
            held->fd.reset();
        }
        return nullptr;
    }
    return std::shared_ptr<Journal>(new Journal(std::move(intent), std::move(held), m_shared));
}

void HistoryStore::Journal::finish(const JournalOutcome& outcome)
{
    {
        const std::lock_guard<std::mutex> locked(m_lock);
        // Only the first call writes; later calls return at once.
        if (std::exchange(m_finished, true))
            return;
    }
    try {
        std::vector<std::function<bool()>> works;
        works.emplace_back([held = m_held, folder = m_shared->folder, bytes = encodeJournal(outcome)] {
            const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir.valid())
                return false;
            bool ok = false;
            // The returned fd is dropped at once: the done file needs no lock.
            writeJournalFile(dir.get(), held->doneName, bytes, ok);
            if (!ok)
                return false;
            // What came of the run is on disk: what it meant to do is told.
            const std::lock_guard<std::mutex> locked(held->lock);
            ::unlinkat(dir.get(), held->openName.c_str(), 0);
            ::fsync(dir.get());
            // Releases the open file's lock now that it is removed.
            held->fd.reset();
            return true;
        });
        const auto answers = AbandonableWork::runEach<bool>({m_shared->source()}, std::move(works),
                                                            AbandonableWork::Clock::now() + m_shared->budget);
        // Notes only whether the work answered in time, not whether it succeeded.
        m_shared->note(!answers.empty() && answers[0].has_value());
    } catch (...) {
        // The journal of the intent stays: the next start completes it.
    }
}

JournalOutcome HistoryStore::Journal::completeFromTrash() const
{
    try {
        // Rebuilds the outcome from what is in the trash when no result is at hand.
        return dravelyn::completeFromTrash(m_intent, m_shared->lookContext()).outcome;
    } catch (...) {
        // If that fails, the outcome carries only the run's identity; for a put-back, every entry
        // is left pending.
        JournalOutcome none;
        none.kind = m_intent.kind;
        none.id = m_intent.id;
        none.began = m_intent.began;
        if (m_intent.kind == JournalKind::putBack)
            none.pending = m_intent.entries;
        return none;
    }
}

JournalOutcome HistoryStore::Journal::finishWith(const CleanResult* result)
{
    // A null result means the run's own figures are unknown, so the outcome is recovered from the
    // trash instead.
    JournalOutcome outcome = result ? HistoryStore::outcomeOf(m_intent, *result) : completeFromTrash();
    finish(outcome);
    return outcome;
}

std::vector<std::string> HistoryStore::Journal::files() const
{
    // Done name first, then open name.
    return {m_held->doneName, m_held->openName};
}

JournalIntent HistoryStore::cleanIntent(const QString& module, const std::optional<QString>& moduleKey,
                                        const std::vector<CleanableItem>& items)
{
    JournalIntent intent;
    intent.kind = JournalKind::clean;
    intent.id = QUuid::createUuid();
    intent.began = QDateTime::currentDateTimeUtc();
    intent.module = module;
    intent.moduleKey = moduleKey;
    // Reserves space only for the items; each related URL adds one more original.
    intent.originals.reserve(items.size());
    for (const CleanableItem& item : items) {
        // Each item's URL comes first, then its related URLs, all standardized.
        intent.originals.push_back(standardized(item.url));
        for (const fs::path& related : item.relatedURLs)
            intent.originals.push_back(standardized(related));
    }
    return intent;
}

JournalOutcome HistoryStore::outcomeOf(const JournalIntent& intent, const CleanResult& result)
{
    JournalOutcome outcome;
    outcome.kind = intent.kind;
    outcome.id = intent.id;
    outcome.began = intent.began;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (intent.kind == JournalKind::emptyTrash) {
        // Emptying the trash records a run only if something was removed; the record has no
        // trashed entries, as nothing can be put back.
        if (result.removedItems >= 1)
            outcome.records.emplace_back(intent.id, now, intent.module, intent.moduleKey, result.removedItems,
                                         result.reclaimedBytes, TrashedEntries());
        return outcome;
    }
    outcome.records = recordsOfClean(intent.id, now, intent.module, intent.moduleKey, result.removedItems,
                                     result.reclaimedBytes, result.deletedFromTrash, result.deletedFromTrashBytes,
                                     result.restorable);
    return outcome;
}

JournalOutcome HistoryStore::outcomeOf(const JournalIntent& intent, const RestoreResult& result)
{
    JournalOutcome outcome;
    outcome.kind = intent.kind;
    outcome.id = intent.id;
    outcome.began = intent.began;
    // A restore's outcome carries only what is still pending, with no records.
    outcome.pending = result.pending;
    return outcome;
}

} // namespace dravelyn

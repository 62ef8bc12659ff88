#include "HistoryModel.h"

#include "ModuleViewModel.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFutureWatcher>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

HistoryStore::Options storeOptions(const HistoryModel::Options& options, const Cleaner& cleaner)
{
    HistoryStore::Options store;
    store.beforeRead = options.beforeRead;
    store.afterWrite = options.afterWrite;
    store.journalBudget = options.journalBudget;
    store.lookBudget = options.trashLookBudget;
    store.homeTrash = cleaner.homeTrash();
    return store;
}

} // namespace

fs::path HistoryModel::defaultFolder()
{
    return HistoryStore::defaultFolder();
}

HistoryModel::HistoryModel(QObject* parent) : HistoryModel(defaultFolder(), Cleaner(), parent) {}

HistoryModel::HistoryModel(fs::path folder, Cleaner cleaner, QObject* parent)
    : HistoryModel(std::move(folder), std::move(cleaner), Options(), parent)
{
}

HistoryModel::HistoryModel(fs::path folder, Cleaner cleaner, Options options, QObject* parent)
    : QObject(parent)
    , m_store(std::make_shared<HistoryStore>(folder, storeOptions(options, cleaner)))
    , m_quitWait(options.quitWait)
    , m_beforeTrashLook(std::move(options.beforeTrashLook))
    , m_trashLookBudget(options.trashLookBudget)
    , m_cleaner(std::move(cleaner))
{
    // The folder is made and read on the writer, never here.
    m_loading = m_store->load();
    // Taken in as soon as it is ready, if nothing asked for it before. The
    // watcher goes with the model, and the read's end with it.
    auto* watcher = new QFutureWatcher<std::shared_ptr<HistoryStore::Loaded>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        ensureLoaded();
        watcher->deleteLater();
    });
    watcher->setFuture(*m_loading);
    // Whether the folder answers is told here, on the main thread.
    m_store->setOnAnswerChanged([self = QPointer<HistoryModel>(this)] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self] {
                    if (self)
                        emit self->folderAnswerChanged();
                },
                Qt::QueuedConnection);
    });
    // A folder on a mount that went away keeps the read waiting for ever:
    // a look under a deadline tells the screens so.
    blockingPool().start([store = std::weak_ptr<HistoryStore>(m_store)] {
        if (const std::shared_ptr<HistoryStore> alive = store.lock())
            alive->probe();
    });
    // What was saved last is on disk before the program goes, as far as a
    // bounded wait allows.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &HistoryModel::waitUntilSaved);
}

HistoryModel::~HistoryModel()
{
    // Nothing is told of records taken in now.
    blockSignals(true);
    finishWriting(QDeadlineTimer(m_quitWait), false);
}

bool HistoryModel::waitUntilSaved()
{
    // A folder found not to answer is not waited for: its writer is stuck,
    // and what it holds is in the journals.
    if (m_store->answer() == HistoryStore::Answer::silent)
        return false;
    const bool done = finishWriting(QDeadlineTimer(m_quitWait), true);
    if (done)
        takeSaved();
    return done;
}

bool HistoryModel::finishWriting(QDeadlineTimer deadline, bool bounded)
{
    // The writer gives up another copy's lock at the deadline and then keeps
    // the records it could not write aside: that is waited for too.
    constexpr std::chrono::milliseconds keepingAside{3000};
    const QDeadlineTimer waitUntil = bounded
        ? QDeadlineTimer(deadline.remainingTimeAsDuration() + keepingAside)
        : QDeadlineTimer(QDeadlineTimer::Forever);
    m_store->giveUpLockAt(deadline);
    if (m_loading) {
        // The read runs on the writer: a folder that does not answer keeps
        // it (and everything behind it) waiting.
        if (!m_store->waitForWriter(waitUntil) && !m_loading->isFinished())
            return false;
        ensureLoaded();
    }
    const bool done = m_store->waitForWriter(waitUntil);
    if (done)
        m_store->giveUpLockAt(std::nullopt);
    return done;
}

void HistoryModel::ensureLoaded() const
{
    if (!m_loading)
        return;
    auto* self = const_cast<HistoryModel*>(this);
    const QFuture<std::shared_ptr<HistoryStore::Loaded>> loading = *std::exchange(self->m_loading, std::nullopt);
    self->finishLoad(std::move(*loading.result()));
}

void HistoryModel::finishLoad(HistoryStore::Loaded&& loaded)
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
        [this, mustSave = loaded.mustSave] {
            if (mustSave)
                save();
            emit recordsChanged();
            emit folderAnswerChanged();
            checkTrash();
        },
        Qt::QueuedConnection);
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
    HistoryStore::apply(change, m_records);
    ++m_generation;
    emit recordsChanged();
    m_unsaved.push_back(std::move(change));
    save();
    checkTrash();
}

void HistoryModel::save()
{
    HistoryStore::Snapshot snapshot{m_records, m_unsaved, m_epoch, std::exchange(m_retired, {})};
    m_store->save(std::move(snapshot),
                  [self = QPointer<HistoryModel>(this), lock = m_savedLock, saved = m_saved](HistoryStore::Saved done) {
                      {
                          const QMutexLocker locker(lock.get());
                          saved->push_back(std::move(done));
                      }
                      if (QCoreApplication* app = QCoreApplication::instance())
                          QMetaObject::invokeMethod(
                              app,
                              [self] {
                                  if (self)
                                      self->takeSaved();
                              },
                              Qt::QueuedConnection);
                  });
}

void HistoryModel::takeSaved()
{
    // The writer read the file before it saved anything.
    ensureLoaded();
    std::vector<HistoryStore::Saved> taken;
    {
        const QMutexLocker locker(m_savedLock.get());
        taken.swap(*m_saved);
    }
    bool changed = false;
    // The changes on disk now (Clear's holds every record it took away), and
    // the lists a merge made or replaced: the writer frees them, not the main
    // thread.
    std::vector<Change> written;
    std::vector<HistoryRecords> replaced;
    for (HistoryStore::Saved& saved : taken) {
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
            HistoryStore::apply(change, records);
        m_epoch = saved.epoch;
        if (!records.sharesAllWith(m_records)
            && !std::equal(records.begin(), records.end(), m_records.begin(), m_records.end(),
                           [](const CleanupRecord& x, const CleanupRecord& y) {
                               return x.id == y.id && x.entries == y.entries;
                           })) {
            std::swap(records, m_records);
            ++m_generation;
            changed = true;
        }
        replaced.push_back(std::move(records));
    }
    if (!written.empty() || !replaced.empty())
        blockingPool().start([written = std::move(written), replaced = std::move(replaced)] {});
    if (changed) {
        emit recordsChanged();
        checkTrash();
    }
}

void HistoryModel::takeRecorded(std::vector<CleanupRecord> records, std::vector<std::string> journals)
{
    if (records.empty() && journals.empty())
        return;
    Change change{Change::Kind::add, std::move(records), {}, {}};
    change.journals = std::move(journals);
    for (const CleanupRecord& record : change.added)
        m_addedHere.insert(record.id);
    commit(std::move(change));
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey,
                             const CleanResult& result)
{
    if (result.removedItems < 1)
        return;
    takeRecorded(recordsOfClean(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), module, moduleKey,
                                result.removedItems, result.reclaimedBytes, result.deletedFromTrash,
                                result.deletedFromTrashBytes, result.restorable),
                 {});
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey, CleanResult&& result)
{
    if (result.removedItems < 1)
        return;
    std::vector<TrashedEntry> entries = std::move(result.restorable);
    result.restorable.clear();
    takeRecorded(recordsOfClean(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), module, moduleKey,
                                result.removedItems, result.reclaimedBytes, result.deletedFromTrash,
                                result.deletedFromTrashBytes, std::move(entries)),
                 {});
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

namespace {

// A Put Back's result, with the journal files its change settles.
struct PutBack {
    RestoreResult result;
    std::vector<std::string> journals;
};

} // namespace

QFuture<RestoreResult> HistoryModel::restore(const CleanupRecord& record)
{
    const QUuid id = record.id;
    // Both runs would rewrite the same record's pending entries.
    if (const auto running = m_restoring.constFind(id); running != m_restoring.cend())
        return *running;
    // The program's end stops it at its next entry; what is still in the
    // Trash then stays in the record.
    auto flag = std::make_shared<ManagedAtomicFlag>();
    JournalIntent intent;
    intent.kind = JournalKind::putBack;
    intent.id = id;
    intent.began = QDateTime::currentDateTimeUtc();
    intent.module = record.module;
    intent.moduleKey = record.moduleKey;
    intent.entries = record.entries;
    QFuture<RestoreResult> future =
        QtConcurrent::run(&computePool(),
                          [store = m_store, cleaner = m_cleaner, intent = std::move(intent), flag]() -> PutBack {
                              PutBack done;
                              try {
                                  const std::shared_ptr<HistoryStore::Journal> journal = store->begin(intent);
                                  if (!journal) {
                                      // What it would put back could not be noted: nothing moves.
                                      for (const TrashedEntry& entry : intent.entries)
                                          done.result.failures.emplace_back(standardized(entry.original),
                                                                            S::historyNotRecordable());
                                      done.result.pending = intent.entries;
                                      return done;
                                  }
                                  done.result = cleaner.restoreNow(intent.entries, ManagedAtomicFlag::query(flag));
                                  journal->finish(HistoryStore::outcomeOf(intent, done.result));
                                  done.journals = journal->files();
                              } catch (...) {
                                  done.result.pending = intent.entries;
                              }
                              return done;
                          })
            .then(this, [this, id](PutBack done) {
                m_restoring.remove(id);
                finishRestore(id, done.result, std::move(done.journals));
                emit restoringChanged();
                return done.result;
            });
    if (!future.isFinished()) {
        m_restoring.insert(id, future);
        emit restoringChanged();
    }
    return future;
}

void HistoryModel::finishRestore(const QUuid& id, const RestoreResult& result, std::vector<std::string> journals)
{
    if (m_loading) {
        m_afterRead.push_back([this, id, result, journals] { finishRestore(id, result, journals); });
        return;
    }
    if (result.pending.empty()) {
        Change change{Change::Kind::remove, {}, {id}, {}};
        change.journals = std::move(journals);
        commit(std::move(change));
        return;
    }
    if (m_records.contains(id)) {
        Change change{Change::Kind::setEntries, {}, {id}, result.pending};
        change.journals = std::move(journals);
        commit(std::move(change));
        return;
    }
    // Nothing to change; its journal still goes once a save is on disk.
    if (!journals.empty()) {
        Change change{Change::Kind::remove, {}, {id}, {}};
        change.journals = std::move(journals);
        commit(std::move(change));
        return;
    }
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
// never gone. A look that is abandoned keeps running on its own thread, and
// owns what it reads: the record's entries, shared (Clear may free the
// records meanwhile), with the positions of the ones it looks at.
void lookIntoTrash(const HistoryRecords& records, std::chrono::milliseconds budget,
                   const std::function<void(const QUuid& id, bool gone)>& deliver)
{
    struct Look {
        std::size_t record = 0;
        std::vector<std::size_t> entries;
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
            for (std::size_t i = 0; i < record.entries.size(); ++i) {
                std::string folder = record.entries[i].trashed.parent_path().parent_path().native();
                auto found = std::find_if(trashes.begin(), trashes.end(),
                                          [&](const auto& trash) { return trash.first == folder; });
                if (found == trashes.end()) {
                    trashes.emplace_back(std::move(folder), looks.size());
                    looks.push_back(Look{at, {}});
                    found = trashes.end() - 1;
                }
                looks[found->second].entries.push_back(i);
            }
            progress[at - first].waiting = trashes.size();
            for (auto& [folder, look] : trashes) {
                AbandonableWork::Piece piece;
                piece.source = "trash:" + folder;
                piece.work = [entries = record.entries, which = std::move(looks[look].entries)]()
                    -> std::optional<std::string> {
                    // Usually the first entry is still there, and the look
                    // stops at it.
                    const bool anyLeft = std::any_of(which.begin(), which.end(), [&](std::size_t i) {
                        return Trash::holds(entries[i].trashed, entries[i].original);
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

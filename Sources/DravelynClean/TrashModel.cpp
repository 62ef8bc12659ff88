// TrashModel, the model of the Trash manager (declared in TrashView.h).

#include "TrashView.h"

#include "HistoryModel.h"
#include "ModuleViewModel.h"
#include "Notifier.h"
#include "ProgressRelay.h"

#include "DravelynCore/Cleaning/HistoryStore.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <numeric>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// The name a volume is shown under: its mount point's last component.
QString volumeName(const fs::path& mountPoint)
{
    const fs::path name = standardized(mountPoint).filename();
    return name.empty() ? QStringLiteral("/") : pathToText(name);
}

CleanableItem trashItem(fs::path url, qint64 size, const std::optional<QString>& volume)
{
    std::optional<QString> detail;
    if (volume)
        detail = S::trashOnVolume(*volume) + QStringLiteral(" · ") + ByteFormatter::string(size);
    return CleanableItem(QUuid::createUuid(), std::move(url), size, ScanCategory::trash, true, std::move(detail),
                         std::nullopt, false, {});
}

// Both lists of failures (each in the order of `urls`) merged in that order.
std::vector<CleanFailure> inListOrder(const std::vector<std::string>& urls, const std::vector<CleanFailure>& first,
                                      std::vector<CleanFailure> second)
{
    if (first.empty())
        return second;
    std::vector<CleanFailure> merged(first.begin(), first.end());
    if (second.empty())
        return merged;
    // Ranks of the failing paths only: a run may hold many paths and few failures.
    std::unordered_map<std::string, std::size_t> rank;
    for (const std::vector<CleanFailure>* list : {&first, static_cast<const std::vector<CleanFailure>*>(&second)})
        for (const CleanFailure& failure : *list)
            rank.emplace(standardized(failure.url).native(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (const auto found = rank.find(urls[i]); found != rank.end() && found->second == urls.size())
            found->second = i;
    merged.insert(merged.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    std::vector<std::pair<std::size_t, std::size_t>> order; // (rank, index in merged)
    order.reserve(merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i)
        order.emplace_back(rank.at(standardized(merged[i].url).native()), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CleanFailure> sorted;
    sorted.reserve(merged.size());
    for (const auto& [position, index] : order)
        sorted.push_back(std::move(merged[index]));
    return sorted;
}

// Frees a long list on the pool: freeing 100,000 items (each path a list of
// components) would hold the main thread for tens of milliseconds.
template <typename List> void discardInBackground(List& list)
{
    if (list.size() < 1000) {
        list.clear();
        return;
    }
    (void)QtConcurrent::run(&computePool(), [doomed = std::move(list)]() mutable { doomed = List(); });
    list = List();
}

// The same for the listed items, which an emptying run may still hold: the
// last holder frees them, never the main thread when they are many.
void discardInBackground(std::shared_ptr<const std::vector<CleanableItem>>& list)
{
    std::shared_ptr<const std::vector<CleanableItem>> doomed =
        std::exchange(list, std::make_shared<const std::vector<CleanableItem>>());
    if (doomed->size() < 1000)
        return;
    (void)QtConcurrent::run(&computePool(), [doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

} // namespace

TrashModel::Services TrashModel::systemServices()
{
    Services services;
    services.locations = [] { return trashLocations(); };
    services.list = [](const TrashLocation& location, const CancellationQuery& isCancelled) {
        return TrashFolders::list(location.folder(), isCancelled);
    };
    services.isStillThere = [](const TrashLocation& location) {
        return TrashFolders::isStillTheFolder(location.folder());
    };
    services.notify = [](const QString& title, const QString& body) { Notifier::notify(title, body); };
    return services;
}

TrashModel::TrashModel(QObject* parent) : TrashModel(systemServices(), parent) {}

TrashModel::TrashModel(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {}

TrashModel::~TrashModel()
{
    if (m_cancel)
        m_cancel->store(true);
}

HistoryModel* TrashModel::history() const
{
    return m_history;
}

void TrashModel::setHistory(HistoryModel* history)
{
    m_history = history;
}

qint64 TrashModel::totalBytes() const
{
    return std::accumulate(m_items->begin(), m_items->end(), qint64(0),
                           [](qint64 sum, const CleanableItem& item) { return sum + item.size; });
}

void TrashModel::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

std::vector<TrashLocation> TrashModel::trashLocations()
{
    return trashLocations(Trash::defaultHomeTrash(), MountTable::realMounts(), ::getuid());
}

std::vector<TrashLocation> TrashModel::trashLocations(const fs::path& homeTrash, const std::vector<MountEntry>& mounts,
                                                      uid_t uid)
{
    std::vector<TrashLocation> locations;
    // A folder reached twice (a bind mount, a home Trash on a volume's top)
    // is listed once.
    std::set<std::pair<dev_t, ino_t>> seen;
    auto add = [&](std::optional<QString> volume, const TrashFolders::Folder& folder) {
        if (seen.insert({folder.device, folder.inode}).second)
            locations.push_back(TrashLocation{std::move(volume), folder.url, folder.device, folder.inode});
    };
    if (const std::optional<TrashFolders::Folder> home = TrashFolders::home(homeTrash))
        add(std::nullopt, *home);
    // A volume may never answer (a network mount whose server went away):
    // each is looked at where a deadline can abandon the look.
    std::vector<std::string> sources;
    std::vector<std::function<std::vector<TrashFolders::Folder>()>> looks;
    sources.reserve(mounts.size());
    looks.reserve(mounts.size());
    for (const MountEntry& mount : mounts) {
        sources.push_back("volume:" + mount.mountPoint.native());
        looks.push_back([top = mount.mountPoint, uid] { return TrashFolders::onVolume(top, uid); });
    }
    const std::vector<std::optional<std::vector<TrashFolders::Folder>>> found
        = AbandonableWork::runEach(sources, std::move(looks), AbandonableWork::Clock::now() + volumeLookBudget);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        if (!found[i]) {
            locations.push_back(TrashLocation{volumeName(mounts[i].mountPoint), mounts[i].mountPoint, 0, 0, false});
            continue;
        }
        for (const TrashFolders::Folder& folder : *found[i])
            add(volumeName(mounts[i].mountPoint), folder);
    }
    return locations;
}

std::vector<std::optional<TrashFolders::Listing>> TrashModel::listEach(const std::vector<TrashLocation>& locations,
                                                                       const ListFolder& listFolder,
                                                                       const CancellationQuery& isCancelled,
                                                                       std::chrono::milliseconds budget)
{
    std::vector<std::optional<TrashFolders::Listing>> listed(locations.size());
    std::vector<std::size_t> onShares;
    std::vector<std::string> sources;
    std::vector<std::function<TrashFolders::Listing()>> looks;
    for (std::size_t at = 0; at < locations.size(); ++at) {
        if (!MountTable::networkMountOnTheWay(locations[at].url))
            continue;
        onShares.push_back(at);
        sources.push_back("trash-list:" + locations[at].url.native());
        looks.push_back([location = locations[at], listFolder, isCancelled] {
            return listFolder ? listFolder(location, isCancelled) : TrashFolders::Listing{};
        });
    }
    if (!onShares.empty()) {
        std::vector<std::optional<TrashFolders::Listing>> got =
            AbandonableWork::runEach(sources, std::move(looks), AbandonableWork::Clock::now() + budget);
        for (std::size_t i = 0; i < onShares.size(); ++i)
            listed[onShares[i]] = std::move(got[i]);
    }
    for (std::size_t at = 0; at < locations.size(); ++at) {
        if (isCancelled && isCancelled())
            break;
        if (std::find(onShares.begin(), onShares.end(), at) == onShares.end())
            listed[at] = listFolder ? listFolder(locations[at], isCancelled) : TrashFolders::Listing{};
    }
    return listed;
}

TrashModel::Listing TrashModel::list(const std::vector<TrashLocation>& locations, const ListFolder& listFolder,
                                     const CancellationQuery& isCancelled, std::chrono::milliseconds shareBudget)
{
    // Each location's entries stay where they were listed; only their places
    // are sorted.
    std::vector<TrashFolders::Listing> listed;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order; // (location, entry)
    Listing listing;
    for (const TrashLocation& location : locations) {
        if (location.answered)
            listing.locations.push_back(location);
        else
            listing.unanswered.push_back(location.volume.value_or(pathToText(location.url)));
    }
    listed.resize(listing.locations.size());
    std::vector<std::optional<TrashFolders::Listing>> each =
        listEach(listing.locations, listFolder, isCancelled, shareBudget);
    for (std::size_t at = 0; at < listing.locations.size(); ++at) {
        if (isCancelled && isCancelled())
            break;
        const TrashLocation& location = listing.locations[at];
        if (!each[at]) {
            // A share that stopped answering while it was listed.
            if (!(isCancelled && isCancelled()))
                listing.unanswered.push_back(location.volume.value_or(pathToText(location.url)));
            continue;
        }
        TrashFolders::Listing& entries = listed[at];
        entries = std::move(*each[at]);
        if (entries.status == TrashFolders::ListStatus::refused) {
            if (!listing.denied)
                listing.refused = location.url;
            listing.denied = true;
            continue;
        }
        if (entries.status != TrashFolders::ListStatus::listed)
            continue;
        listing.readAny = true;
        order.reserve(order.size() + entries.entries.size());
        for (std::size_t i = 0; i < entries.entries.size(); ++i)
            order.emplace_back(std::uint32_t(at), std::uint32_t(i));
    }

    // Largest first; entries of equal size keep the order they were listed in.
    const auto entry = [&listed](const std::pair<std::uint32_t, std::uint32_t>& place) -> TrashFolders::Entry& {
        return listed[place.first].entries[place.second];
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return entry(a).size > entry(b).size; });
    listing.items.reserve(order.size());
    listing.folders.reserve(order.size());
    for (const auto& place : order) {
        TrashFolders::Entry& found = entry(place);
        listing.items.push_back(trashItem(std::move(found.url), found.size, listing.locations[place.first].volume));
        listing.folders.push_back(found.isFolder);
    }
    return listing;
}

void TrashModel::scan()
{
    // A run that is deleting keeps its list until it ends.
    if (is<Emptying>())
        return;
    const quint64 generation = ++m_generation;
    discardInBackground(m_items);
    m_folders.clear();
    m_failures.clear();
    setPhase(Scanning{});
    emit itemsChanged();

    QPointer<TrashModel> self(this);
    const Services services = m_services;
    // A newer listing replaces this one, so the older one may stop.
    if (m_cancel)
        m_cancel->store(true);
    m_cancel = std::make_shared<ManagedAtomicFlag>();
    const CancellationQuery isCancelled = ManagedAtomicFlag::query(m_cancel);
    (void)QtConcurrent::run(&computePool(), [self, services, isCancelled, generation] {
        Listing listing;
        try {
            listing = list(services.locations(), services.list, isCancelled);
        } catch (...) {
            listing = Listing{};
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, listing = std::move(listing)]() mutable {
                // Only the newest listing counts.
                if (self && self->m_generation == generation)
                    self->applyListing(std::move(listing));
                else
                    discardInBackground(listing.items);
            },
            Qt::QueuedConnection);
    });
}

void TrashModel::applyListing(Listing listing)
{
    m_unanswered = std::move(listing.unanswered);
    if (!listing.readAny && listing.denied) {
        m_listedLocations.clear();
        setPhase(NeedsAccess{listing.refused});
        return;
    }
    m_items = std::make_shared<const std::vector<CleanableItem>>(std::move(listing.items));
    m_folders = std::move(listing.folders);
    m_listedLocations = std::move(listing.locations);
    emit itemsChanged();
    setPhase(Results{});
}

std::vector<TrashEntries> TrashModel::stillListed(const std::vector<std::string>& urls,
                                                  const std::vector<qint64>& sizes,
                                                  const std::vector<TrashLocation>& locations,
                                                  const std::function<bool(const TrashLocation&)>& isStillThere,
                                                  std::vector<CleanFailure>& failures)
{
    std::vector<TrashEntries> trashes;
    std::vector<std::optional<bool>> checked(locations.size());
    std::unordered_map<std::string, std::size_t> byFolder; // location url -> index
    for (std::size_t i = 0; i < locations.size(); ++i) {
        byFolder.emplace(standardized(locations[i].url).native(), i);
        trashes.push_back(TrashEntries{locations[i].folder(), {}, {}});
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string& url = urls[i];
        const std::size_t slash = url.rfind('/');
        const std::string_view name = slash == std::string::npos ? std::string_view() : std::string_view(url).substr(slash + 1);
        const auto found = slash == std::string::npos || name.empty() || name == "." || name == ".."
            ? byFolder.end()
            : byFolder.find(standardized(fs::path(url.substr(0, slash == 0 ? 1 : slash))).native());
        bool inside = false;
        if (found != byFolder.end()) {
            std::optional<bool>& still = checked[found->second];
            if (!still)
                still = isStillThere(locations[found->second]);
            inside = *still;
        }
        if (!inside) {
            failures.emplace_back(fs::path(url), S::restoreGoneFromTrash());
            continue;
        }
        TrashEntries& trash = trashes[found->second];
        trash.names.emplace_back(name);
        trash.sizes.push_back(i < sizes.size() ? sizes[i] : 0);
    }
    std::erase_if(trashes, [](const TrashEntries& trash) { return trash.names.empty(); });
    return trashes;
}

void TrashModel::empty()
{
    if (m_items->empty() || is<Emptying>())
        return;
    // The job reads the listed entries through a handle of its own: nothing
    // on the main thread grows with the Trash. The list stays as it is
    // until the run ends (a listing waits for it).
    std::shared_ptr<const std::vector<CleanableItem>> items = m_items;
    setPhase(Emptying{});
    ++m_generation;

    // The run finishes, records and notifies even when the window (and with
    // it this model) is gone by then.
    QPointer<TrashModel> self(this);
    QPointer<HistoryModel> history = m_history;
    const Services services = m_services;
    const std::vector<TrashLocation> locations = m_listedLocations;
    // Deletion reports reach the model while it exists; the last one comes
    // before the outcome.
    const std::shared_ptr<ProgressRelay> relay = ProgressRelay::make([self](const ScanProgress& report) {
        if (!self)
            return;
        self->m_progress = report;
        emit self->progressChanged();
    });
    const ProgressCallback progress = relay->callback();

    // The program's end stops it at its next entry; what it deleted by then
    // is recorded.
    auto stop = std::make_shared<ManagedAtomicFlag>();
    // The run's record is journaled in the history's store from the pool,
    // before the first deletion and when it ends.
    std::shared_ptr<HistoryStore> store = history ? history->store() : nullptr;

    // What the run did, with the record it journaled.
    struct Emptied {
        CleanResult result;
        std::vector<CleanupRecord> records;
        std::vector<std::string> journals;
    };

    // One job checks what is still where it was listed and hands that to the
    // cleaner; the big lists move from step to step, never through the main
    // thread.
    (void)QtConcurrent::run(&computePool(), [self, history, services, locations, items = std::move(items), progress,
                                             relay, stop, store]() mutable {
        // One list shared by every step, as plain bytes: a Trash may hold
        // many entries.
        auto urls = std::make_shared<std::vector<std::string>>();
        std::vector<CleanFailure> refused;
        std::vector<TrashEntries> kept;
        std::shared_ptr<HistoryStore::Journal> journal;
        try {
            std::vector<qint64> sizes;
            urls->reserve(items->size());
            sizes.reserve(items->size());
            for (const CleanableItem& item : *items) {
                urls->push_back(item.url.native());
                sizes.push_back(item.size);
            }
            items.reset();
            kept = stillListed(*urls, sizes, locations, services.isStillThere, refused);
            if (store && !kept.empty()) {
                JournalIntent intent;
                intent.kind = JournalKind::emptyTrash;
                intent.id = QUuid::createUuid();
                intent.began = QDateTime::currentDateTimeUtc();
                intent.module = S::trashHistoryLabel();
                intent.moduleKey = CleanupRecord::emptyTrashKey();
                for (const TrashEntries& trash : kept)
                    for (std::size_t i = 0; i < trash.names.size(); ++i) {
                        intent.doomed.push_back(trash.folder.url / trash.names[i]);
                        intent.sizes.push_back(i < trash.sizes.size() ? trash.sizes[i] : 0);
                    }
                journal = store->begin(std::move(intent));
                if (!journal) {
                    // Nothing may go that no record would count.
                    for (const TrashEntries& trash : kept)
                        for (const std::string& name : trash.names)
                            refused.emplace_back(trash.folder.url / name, S::cleanNotRecordable());
                    kept.clear();
                }
            }
        } catch (...) {
            kept.clear();
        }
        services.cleaner.emptyTrash(std::move(kept), progress, ManagedAtomicFlag::query(stop))
            .then([urls, refused = std::move(refused), journal](CleanResult result) {
                // Still on the pool: a Trash that refuses everything fails
                // every entry.
                Emptied emptied;
                std::vector<CleanFailure> failed = std::move(result.failures);
                try {
                    result.failures = inListOrder(*urls, refused, failed);
                } catch (...) {
                    result.failures = refused;
                    result.failures.insert(result.failures.end(), failed.begin(), failed.end());
                }
                // The record, from where the deletions happened.
                if (journal) {
                    try {
                        emptied.records = journal->finishWith(&result).records;
                        emptied.journals = journal->files();
                    } catch (...) {
                        // The journal written before the run stays for the next start.
                    }
                }
                emptied.result = std::move(result);
                return emptied;
            })
            .then(QCoreApplication::instance(), [self, history, services, relay](Emptied emptied) {
                relay->finish();
                if (history && (!emptied.records.empty() || !emptied.journals.empty()))
                    history->takeRecorded(std::move(emptied.records), std::move(emptied.journals));
                const CleanResult& result = emptied.result;
                if (result.removedItems >= 1 && services.notify)
                    services.notify(S::trashNotifyTitle(),
                                    S::trashNotifyBody(result.removedItems,
                                                       ByteFormatter::string(result.reclaimedBytes)));
                if (self)
                    self->finishEmptying(std::move(emptied.result));
            });
    });
}

void TrashModel::finishEmptying(CleanResult result)
{
    discardInBackground(m_items);
    m_folders.clear();
    m_failures = std::move(result.failures);
    emit itemsChanged();
    setPhase(Done{result.reclaimedBytes, result.removedItems});
}

} // namespace dravelyn

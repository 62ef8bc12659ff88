#pragma once
// The Trash manager: TrashModel lists what lies at the top of the user's
// Trash folders (the home Trash and each mounted volume's Trash for this
// user) and deletes the listed entries for good; TrashView shows the listing
// and asks twice before anything is deleted.
//
// The model lives on the main thread; listing and measuring run in one job on
// the shared pool, and deleting runs in the cleaner. Only entries that were
// listed, and that still lie directly inside the folder they were listed
// from, are ever deleted. A Trash entry made by any program is listed and
// deleted alike, with its .trashinfo.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/TrashFolders.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QListView;
class QStackedWidget;

namespace dravelyn {

class BrandButton;
class BrandConfirm;
class HistoryModel;
class ManagedAtomicFlag;
class NeedsAccessView;
class PresentedFlag;

// One Trash folder the manager lists.
struct TrashLocation {
    // Absent for the home Trash; the volume's name (the last component of its
    // mount point, "/" for the root) otherwise.
    std::optional<QString> volume;
    // The folder whose entries are listed (the Trash's "files" folder).
    std::filesystem::path url;
    // Which folder it was when found.
    dev_t device = 0;
    ino_t inode = 0;
    // False for a volume that did not answer in time (a mount whose server
    // has gone away): its Trash is unknown, `url` is the volume's mount point
    // and nothing there is ever listed.
    bool answered = true;

    TrashFolders::Folder folder() const { return {url, device, inode}; }
    bool operator==(const TrashLocation&) const = default;
};

class TrashModel : public QObject {
    Q_OBJECT
public:
    struct Done {
        qint64 bytes = 0;
        qint64 removed = 0;
        bool operator==(const Done&) const = default;
    };
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Scanning { bool operator==(const Scanning&) const = default; };
    struct Results { bool operator==(const Results&) const = default; };
    struct Emptying { bool operator==(const Emptying&) const = default; };
    struct NeedsAccess {
        std::filesystem::path folder; // the first folder whose listing was refused
        bool operator==(const NeedsAccess&) const = default;
    };
    using Phase = std::variant<Done, Idle, Scanning, Results, Emptying, NeedsAccess>;

    // Lists and measures one location's entries; stops once asked to.
    using ListFolder = std::function<TrashFolders::Listing(const TrashLocation&, const CancellationQuery&)>;

    // What the model reaches the system through; tests replace pieces.
    struct Services {
        std::function<std::vector<TrashLocation>()> locations;
        ListFolder list;
        // Whether a listed folder is still the folder that was listed.
        std::function<bool(const TrashLocation&)> isStillThere;
        Cleaner cleaner;
        std::function<void(const QString& title, const QString& body)> notify;
    };
    // The user's Trash folders, the platform's listing, the cleaner and the
    // desktop's notices.
    static Services systemServices();

    explicit TrashModel(QObject* parent = nullptr);
    explicit TrashModel(Services services, QObject* parent = nullptr);
    // Stops a listing in flight; an emptying run still finishes and records.
    ~TrashModel() override;

    const Phase& phase() const { return m_phase; }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_phase); }
    // The latest report of a running deletion (not shown).
    const ScanProgress& progress() const { return m_progress; }
    // One item per listed entry, largest first.
    const std::vector<CleanableItem>& items() const { return *m_items; }
    // Whether the item at `index` is a folder (read while listing).
    bool isFolder(std::size_t index) const { return index < m_folders.size() && m_folders[index]; }
    // What the last emptying run could not delete, in path order.
    const std::vector<CleanFailure>& failures() const { return m_failures; }
    // The volumes whose Trash the last listing could not look at (they did
    // not answer): what they hold is unknown.
    const std::vector<QString>& unansweredVolumes() const { return m_unanswered; }
    qint64 totalBytes() const;

    // Held weakly: an emptying run records into it while it exists.
    HistoryModel* history() const;
    void setHistory(HistoryModel* history);

    // Lists every Trash location again off the main thread. A newer listing
    // replaces an older one still running; ignored while emptying.
    void scan();
    // Deletes the listed items for good, records the run in the history and
    // posts a notice when anything was removed. Nothing happens without items.
    // The run journals its record in the history's store from the pool
    // before its first deletion and when it ends (nothing is deleted when
    // that cannot be written); the program's end stops it at its next entry,
    // and its record then says what it deleted.
    void empty();

    // How long the mounted volumes are waited for when their Trash folders
    // are looked for: one that has not answered by then is not answering.
    static constexpr std::chrono::milliseconds volumeLookBudget{2000};
    // How long the Trash of a volume on a network share is waited for, to
    // the end of its listing (every entry measured): one whose server stops
    // answering meanwhile is named as not answering and the rest is listed.
    static constexpr std::chrono::milliseconds shareListBudget{8000};

    // Lists each location with `listFolder`: those on a network share side by
    // side, each as abandonable work (AbandonableWork) that is waited for
    // only until `budget` has passed, never in a pool slot; the others
    // directly. None for a location whose listing did not end in time.
    static std::vector<std::optional<TrashFolders::Listing>> listEach(const std::vector<TrashLocation>& locations,
                                                                      const ListFolder& listFolder,
                                                                      const CancellationQuery& isCancelled,
                                                                      std::chrono::milliseconds budget);

    // The home Trash (first, when it is usable), then each real mounted
    // volume's Trash folders for this user, each folder once. The volumes
    // are looked at side by side, and only until volumeLookBudget has
    // passed: a volume that has not answered by then (or still holds an
    // earlier look) is listed once, in its place, as not answered.
    static std::vector<TrashLocation> trashLocations();
    static std::vector<TrashLocation> trashLocations(const std::filesystem::path& homeTrash,
                                                     const std::vector<MountEntry>& mounts, uid_t uid);

    // What one listing found. Blocking: lists and measures every entry.
    struct Listing {
        std::vector<CleanableItem> items; // largest first, ties in listing order
        std::vector<char> folders;        // per item
        bool readAny = false;             // at least one location was listed
        bool denied = false;              // at least one listing was refused
        std::filesystem::path refused;    // the first folder refused
        std::vector<TrashLocation> locations; // the answered ones
        std::vector<QString> unanswered;  // the volumes that did not answer
    };
    static Listing list(const std::vector<TrashLocation>& locations, const ListFolder& listFolder,
                        const CancellationQuery& isCancelled,
                        std::chrono::milliseconds shareBudget = shareListBudget);

    // The listed entries (urls with their listed sizes) that lie directly
    // inside a listed location that is still there, by location; the others
    // become failures.
    static std::vector<TrashEntries> stillListed(const std::vector<std::string>& urls,
                                                 const std::vector<qint64>& sizes,
                                                 const std::vector<TrashLocation>& locations,
                                                 const std::function<bool(const TrashLocation&)>& isStillThere,
                                                 std::vector<CleanFailure>& failures);

signals:
    void phaseChanged();
    void itemsChanged();
    void progressChanged();

private:
    void setPhase(Phase phase);
    void applyListing(Listing listing);
    void finishEmptying(CleanResult result);

    Services m_services;
    Phase m_phase = Idle{};
    ScanProgress m_progress;
    // Shared with an emptying run, which reads it off the main thread; never
    // changed in place.
    std::shared_ptr<const std::vector<CleanableItem>> m_items = std::make_shared<const std::vector<CleanableItem>>();
    std::vector<char> m_folders;
    std::vector<CleanFailure> m_failures;
    std::vector<TrashLocation> m_listedLocations;
    std::vector<QString> m_unanswered;
    QPointer<HistoryModel> m_history;
    quint64 m_generation = 0;
    // Stops the listing in flight (a newer listing or the model's end).
    std::shared_ptr<ManagedAtomicFlag> m_cancel;
};

class TrashView : public QWidget {
    Q_OBJECT
public:
    explicit TrashView(TrashModel& model, QWidget* parent = nullptr);

    TrashModel& model() const { return m_model; }

    // The header's button; shown only over a non-empty listing.
    BrandButton* emptyButton() const { return m_emptyButton; }
    PresentedFlag* confirm1() const { return m_confirm1; }
    PresentedFlag* confirm2() const { return m_confirm2; }
    BrandConfirm* confirm1View() const { return m_confirm1View; }
    BrandConfirm* confirm2View() const { return m_confirm2View; }
    // The page that shows the current phase.
    QWidget* currentContent() const;
    QListView* itemsList() const { return m_itemsList; }
    QListView* failuresList() const { return m_failuresList; }
    // The line of the current page that names the volumes that did not
    // answer (hidden when every volume answered).
    QLabel* unansweredNote() const;

    // The header button's action: lists again, then asks the first question
    // over what was found.
    void requestEmpty();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* busyPage(QLabel*& text);
    QWidget* placeholderPage();
    QWidget* resultsPage();
    void refresh();
    void showPlaceholder(const QString& symbol, const QString& text, bool withFailures);
    void askFirstQuestion();

    TrashModel& m_model;
    BrandButton* m_emptyButton = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_busy = nullptr;
    QLabel* m_busyText = nullptr;
    QWidget* m_placeholder = nullptr;
    class SymbolView* m_placeholderSymbol = nullptr;
    QLabel* m_placeholderText = nullptr;
    QLabel* m_placeholderUnanswered = nullptr;
    QLabel* m_resultsUnanswered = nullptr;
    QLabel* m_failuresTitle = nullptr;
    QListView* m_failuresList = nullptr;
    NeedsAccessView* m_needsAccess = nullptr;
    QWidget* m_results = nullptr;
    QLabel* m_summary = nullptr;
    QListView* m_itemsList = nullptr;
    class TrashItemsModel* m_itemsModel = nullptr;
    class TrashFailuresModel* m_failuresModel = nullptr;
    PresentedFlag* m_confirm1 = nullptr;
    PresentedFlag* m_confirm2 = nullptr;
    BrandConfirm* m_confirm1View = nullptr;
    BrandConfirm* m_confirm2View = nullptr;
    // The header button asked for a fresh listing; the first question
    // follows it.
    bool m_askAfterListing = false;
};

} // namespace dravelyn

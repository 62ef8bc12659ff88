// A real network share (sshfs over a private ssh server) whose server is
// stopped, as one that went away: every look at it waits in the kernel for
// as long as the server stays away. Scans never enter it, say what they left
// out, and end; the main thread never waits on it; Stop returns the screen at
// once and drops the late result.

#include "ModuleTestSupport.h"
#include "TrashTestSupport.h"

#include "DiskMapView.h"
#include "ModuleDetailView.h"
#include "HistoryModel.h"
#include "HistoryView.h"
#include "SmartScanView.h"
#include "TrashView.h"

#include "DravelynCore/Cleaning/History.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/WorkPools.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::processUntil;

// With DRAVELYN_SAVE_GRABS set to a folder, the screen is saved there as
// NAME-LANG.png, to be looked at.
void saveGrab(QWidget& view, const QString& name)
{
    const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS");
    if (folder.isEmpty())
        return;
    QCoreApplication::processEvents();
    view.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QLatin1Char('-')
                     + (S::useEnglish() ? QStringLiteral("en") : QStringLiteral("es")) + QStringLiteral(".png"));
}

// How long the main thread may be kept from its loop before the watchdog
// resumes the share (so that a test that waits on it fails rather than
// hangs). Nothing legitimate comes near it.
constexpr int kWatchdogSeconds = 90;

class NetworkShareTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const fs::path& folder : {exported, nas, home / ".config", home / ".cache", home / ".local" / "share",
                                       home / "Documents"})
            fs::create_directories(folder);
        test::writeFile(exported / "photo.jpg", 64 * 1024);
        test::writeFile(exported / "deep" / "inner" / "song.ogg", 64 * 1024);
        // Something for each scan to find on the home's own disk.
        test::writeFile(home / "Documents" / "a.bin", 8192, 'a');
        test::writeFile(home / "Documents" / "b.bin", 8192, 'a');
        test::writeFile(home / ".cache" / "some-app" / "blob", 32 * 1024);
        variables.emplace_back("HOME", home.native());
        variables.emplace_back("XDG_CONFIG_HOME", (home / ".config").native());
        variables.emplace_back("XDG_CACHE_HOME", (home / ".cache").native());
        variables.emplace_back("XDG_DATA_HOME", (home / ".local" / "share").native());
    }

    void TearDown() override
    {
        if (share)
            share->resume();
        // Every look still waiting on the share ends once it answers.
        waitForWorkPools();
        EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
        share.reset();
    }

    // Mounts the share at `where`; false (the test then skips) where no
    // share can be made here.
    bool mountShare(const fs::path& where)
    {
        fs::create_directories(where);
        share.emplace(exported, where, base / "ssh");
        return share->made();
    }

    // A watchdog that resumes the share when the main thread is kept from its
    // loop: the test then fails instead of hanging.
    std::unique_ptr<test::Watchdog> guardMainThread()
    {
        return std::make_unique<test::Watchdog>(kWatchdogSeconds, [share = &*share] { share->resume(); });
    }

    std::shared_ptr<ModuleViewModel> scanToResults(ModuleKind kind)
    {
        std::shared_ptr<ModuleViewModel> model = ModuleViewModel::make(kind);
        model->startScan();
        EXPECT_TRUE(processUntil([&] { return !model->phase().isBusy(); })) << rawValue(kind).toStdString();
        EXPECT_TRUE(model->phase().is<ModuleViewModel::Phase::Results>()) << rawValue(kind).toStdString();
        return model;
    }

    test::FixtureDir dir;
    fs::path base = dir.path();
    fs::path exported = base / "export";
    fs::path nas = base / "nas";
    fs::path home = base / "home";
    std::list<test::ScopedEnvironment> variables;
    std::optional<test::SshfsShare> share;
};

#define MOUNT_OR_SKIP(where)                                                                                          \
    if (!mountShare(where))                                                                                           \
    GTEST_SKIP() << "no sshfs share here: " << share->error()

// ~/Pictures links to a share whose server stopped: Free Up Space, Duplicates
// and Similar Images come to their results without it, and say so.
TEST_F(NetworkShareTest, AUserFolderLinkedToAStoppedShareIsLeftOutAndSaid)
{
    MOUNT_OR_SKIP(nas);
    fs::create_symlink(nas, home / "Pictures");
    share->stop();
    const auto watchdog = guardMainThread();
    for (const ModuleKind kind : {ModuleKind::largeFiles, ModuleKind::duplicates, ModuleKind::similarImages}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const std::shared_ptr<ModuleViewModel> model = scanToResults(kind);
        EXPECT_EQ(model->leftOutFolders(), std::vector<fs::path>{home / "Pictures"});
        const std::optional<QString> warning = model->partialScanWarning();
        ASSERT_TRUE(warning.has_value());
        EXPECT_TRUE(warning->contains(S::scanLeftOutShares(QStringLiteral("~/Pictures")))) << warning->toStdString();
        // Set DRAVELYN_SAVE_GRABS to a folder to look at the screen.
        if (const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS"); !folder.isEmpty()) {
            ModuleDetailView view(model);
            view.resize(900, 640);
            view.show();
            QCoreApplication::processEvents();
            view.grab().save(QString::fromLocal8Bit(folder)
                             + QStringLiteral("/module-share-%1-%2.png")
                                   .arg(rawValue(kind), S::useEnglish() ? QStringLiteral("en") : QStringLiteral("es")));
        }
    }
    EXPECT_FALSE(watchdog->fired()) << "something waited on the stopped share";
}

// ~/Music is itself the share, and ~/Projects leads into it: System Junk,
// Developer Junk and the smart scan end, though none searches Music.
TEST_F(NetworkShareTest, AUserFolderThatIsAStoppedShareHoldsNoScan)
{
    MOUNT_OR_SKIP(home / "Music");
    fs::create_symlink(home / "Music" / "deep", home / "Projects");
    test::writeFile(home / "code" / "site" / "node_modules" / "left-pad" / "index.js", 4096);
    share->stop();
    const auto watchdog = guardMainThread();

    const std::shared_ptr<ModuleViewModel> junk = scanToResults(ModuleKind::systemJunk);
    EXPECT_FALSE(junk->items().empty());
    const std::shared_ptr<ModuleViewModel> developer = scanToResults(ModuleKind::developerJunk);
    EXPECT_FALSE(developer->items().empty());
    EXPECT_EQ(developer->leftOutFolders(), std::vector<fs::path>{home / "Projects"});

    const std::shared_ptr<SmartScanModel> smart = SmartScanModel::make(SmartScanServices::standard(),
                                                                       std::vector<SmartScanModel::Optimization>{});
    smart->scan();
    EXPECT_TRUE(processUntil([&] { return smart->phase().is<SmartScanModel::Phase::Results>(); }));
    EXPECT_EQ(smart->leftOutFolders(), std::vector<fs::path>{home / "Projects"});
    if (!qEnvironmentVariableIsEmpty("DRAVELYN_SAVE_GRABS")) {
        SmartScanView smartView(smart, [](ModuleKind) {}, [] {});
        smartView.resize(900, 680);
        smartView.show();
        saveGrab(smartView, QStringLiteral("smart-share"));
    }

    // The disk map of the home measures everything else and names the share
    // as not measured.
    const std::shared_ptr<DiskMapModel> map = DiskMapModel::make();
    DiskMapView view(map, home);
    view.resize(900, 640);
    view.show();
    map->build(home);
    ASSERT_TRUE(processUntil([&] { return map->root() != nullptr; }));
    EXPECT_EQ(map->notMeasured(), std::vector<fs::path>{home / "Music"});
    EXPECT_GE(map->root()->size, 2 * 8192); // ~/Documents
    EXPECT_TRUE(view.notMeasuredNote()->isVisibleTo(&view));
    EXPECT_EQ(view.notMeasuredNote()->text(), S::diskMapLeftOutShares(QStringLiteral("~/Music")));
    if (const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS"); !folder.isEmpty())
        view.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/diskmap-share-%1.png")
                                                              .arg(S::useEnglish() ? QStringLiteral("en") : QStringLiteral("es")));
    EXPECT_FALSE(watchdog->fired()) << "something waited on the stopped share";
}

// The home folder itself on a share (an NFS home, here sshfs with its server
// answering): at the share's root, inside it, or reached through a link (a
// /home that leads to where the share is mounted). It is the home's own file
// system and is searched as usual; another share mounted inside the home
// (one whose server never answers) is still left out, named, and never
// looked at, by the scans and by the disk map.
TEST_F(NetworkShareTest, AHomeOnAShareIsSearchedAndAShareInsideItIsLeftOut)
{
    const fs::path net = base / "net";
    MOUNT_OR_SKIP(net);
    fs::create_symlink(net, base / "homes");
    struct Case {
        const char* name;
        fs::path home;
        fs::path exportedHome;
    };
    const Case cases[] = {
        {"the share's root", net, exported},
        {"inside the share", net / "me", exported / "me"},
        {"through a link", base / "homes" / "me", exported / "me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"a.bin", "b.bin"})
            test::writeFile(c.exportedHome / "Documents" / name, 16 * 1024, 'd');
        fs::create_directories(c.exportedHome / "Music");
        const fs::path music = fs::canonical(c.home / "Music");
        test::ScopedMount stalled = test::ScopedMount::stalled(music);
        if (!stalled.made())
            GTEST_SKIP() << "no stalled mount here: " << stalled.error();
        const test::Watchdog watchdog(kWatchdogSeconds, [&stalled] { stalled.unstall(); });
        const test::ScopedEnvironment homeVariable("HOME", c.home.native());

        const std::shared_ptr<ModuleViewModel> model = scanToResults(ModuleKind::duplicates);
        std::vector<fs::path> found;
        for (const CleanableItem& item : model->items())
            found.push_back(item.url);
        std::sort(found.begin(), found.end());
        const fs::path documents = fs::canonical(c.home / "Documents");
        EXPECT_EQ(found, (std::vector<fs::path>{documents / "a.bin", documents / "b.bin"}));
        EXPECT_EQ(model->leftOutFolders(), std::vector<fs::path>{c.home / "Music"});
        EXPECT_EQ(model->partialScanWarning(), S::scanLeftOutShares(QStringLiteral("~/Music")));

        const std::shared_ptr<DiskMapModel> map = DiskMapModel::make();
        DiskMapView view(map, c.home);
        view.resize(900, 640);
        view.show();
        map->build(c.home);
        ASSERT_TRUE(processUntil([&] { return map->root() != nullptr; }));
        EXPECT_EQ(map->notMeasured(), std::vector<fs::path>{music});
        EXPECT_GE(map->root()->size, 2 * 16 * 1024);
        EXPECT_EQ(view.notMeasuredNote()->text(), S::diskMapLeftOutShares(QStringLiteral("~/Music")));
        EXPECT_FALSE(watchdog.fired()) << "something waited on the share inside the home";
        stalled.unstall();
        waitForWorkPools();
        EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
    }
}

// A share's attributes are kept by sshfs for a while: its root, looked at
// just before the server went away, still answers. The scans know the share
// by its type and never rely on that answer.
TEST_F(NetworkShareTest, AShareRootInTheAttributeCacheDoesNotFoolTheScans)
{
    MOUNT_OR_SKIP(nas);
    fs::create_symlink(nas, home / "Pictures");
    // What a file manager does on its way past.
    struct stat st {};
    ASSERT_EQ(::stat(nas.c_str(), &st), 0);
    ASSERT_EQ(::stat((nas / "photo.jpg").c_str(), &st), 0);
    share->stop();
    EXPECT_TRUE(MountTable::answers(nas)) << "the root no longer comes from the cache";
    const auto watchdog = guardMainThread();
    for (const ModuleKind kind : {ModuleKind::largeFiles, ModuleKind::duplicates}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        EXPECT_EQ(scanToResults(kind)->leftOutFolders(), std::vector<fs::path>{home / "Pictures"});
    }
    EXPECT_FALSE(watchdog->fired()) << "something waited on the stopped share";
}

// A share that answers its root but stalls inside a folder never takes a
// pool thread: after eight scans of it, a System Junk scan (which touches no
// share) still ends.
TEST_F(NetworkShareTest, ScansOfAShareThatStallsInsideAFolderKeepNoThread)
{
    MOUNT_OR_SKIP(home / "Music");
    struct stat st {};
    ASSERT_EQ(::stat((home / "Music").c_str(), &st), 0);
    share->stop();
    const auto watchdog = guardMainThread();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(scanToResults(round % 2 ? ModuleKind::duplicates : ModuleKind::largeFiles)->leftOutFolders(),
                  std::vector<fs::path>{home / "Music"});
    }
    EXPECT_FALSE(scanToResults(ModuleKind::systemJunk)->items().empty());
    EXPECT_FALSE(watchdog->fired()) << "something waited on the stopped share";
}

// A scan held by the stopped share (here one that looks inside it on
// purpose): Stop returns the screen at once, and what the scan brings back
// once the server answers again is dropped.
TEST_F(NetworkShareTest, StopReturnsTheScreenAtOnceAndDropsTheLateResult)
{
    MOUNT_OR_SKIP(nas);
    share->stop();
    auto entered = std::make_shared<std::atomic<int>>(0);
    const fs::path inside = nas / "photo.jpg";
    const auto heldScan = [entered, inside](ModuleKind kind) -> std::shared_ptr<const Scanner> {
        return std::make_shared<test::ScriptedScanner>(kind, [entered, inside](const ProgressCallback&,
                                                                               const CancellationQuery&) {
            entered->fetch_add(1);
            struct stat st {};
            (void)::stat(inside.c_str(), &st);
            return std::vector<CleanableItem>{test::makeItem(inside, 4096)};
        });
    };

    ModuleServices services = ModuleServices::standard();
    services.makeScanner = heldScan;
    const std::shared_ptr<ModuleViewModel> model = ModuleViewModel::make(ModuleKind::largeFiles, services);
    model->startScan();
    ASSERT_TRUE(processUntil([&] { return entered->load() == 1; }));
    model->cancel();
    EXPECT_TRUE(model->phase().is<ModuleViewModel::Phase::Idle>());

    SmartScanServices smartServices = SmartScanServices::standard();
    smartServices.module.makeScanner = heldScan;
    const std::shared_ptr<SmartScanModel> smart =
        SmartScanModel::make(smartServices, std::vector<SmartScanModel::Optimization>{});
    smart->scan();
    ASSERT_TRUE(processUntil([&] { return entered->load() == 2; }));
    smart->cancel();
    smart->reset();
    EXPECT_TRUE(smart->phase().is<SmartScanModel::Phase::Idle>());

    // The server answers again: the held scans return, and nothing of theirs
    // reaches either screen.
    share->resume();
    EXPECT_TRUE(test::waitUntilIdle(model));
    waitForWorkPools();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->phase().is<ModuleViewModel::Phase::Idle>());
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(smart->phase().is<SmartScanModel::Phase::Idle>());
    EXPECT_TRUE(smart->groups().empty());
}

// The Trash of a volume on the share answered when it was found, then its
// server stopped: the Trash screen lists every other Trash to its end and
// names the share, which it waited for only until the deadline.
TEST_F(NetworkShareTest, TheTrashScreenListsTheRestAndNamesTheShareThatStopped)
{
    MOUNT_OR_SKIP(nas);
    test::TrashFixture trash;
    const fs::path kept = test::TrashFixture::putEntry(trash.homeTrash(), "notes.txt", 3000,
                                                       (trash.base() / "notes.txt").native());
    // A folder of the share's Trash whose inside nothing has looked at yet:
    // measuring it waits on the server.
    test::TrashFixture::putEntry(test::TrashFixture::volumeTrash(exported), "album", 0, (nas / "album").native());
    fs::remove(exported / (".Trash-" + std::to_string(::getuid())) / "files" / "album");
    test::writeFile(test::TrashFixture::volumeTrash(exported) / "files" / "album" / "disc" / "track.ogg", 64 * 1024);
    const std::vector<MountEntry> mounts{{nas, "/", "fuse.sshfs", "root@127.0.0.1:"}};
    const std::vector<TrashLocation> locations = TrashModel::trashLocations(trash.homeTrash(), mounts, ::getuid());
    ASSERT_EQ(locations.size(), 2u);
    ASSERT_TRUE(locations[1].answered);
    share->stop();
    const auto watchdog = guardMainThread();

    TrashModel::Services services = trash.services();
    services.locations = [locations] { return locations; };
    TrashModel model(services);
    model.scan();
    ASSERT_TRUE(processUntil([&] { return model.is<TrashModel::Results>(); }));
    ASSERT_EQ(model.items().size(), 1u);
    EXPECT_EQ(model.items()[0].url, kept);
    EXPECT_EQ(model.unansweredVolumes(), std::vector<QString>{QStringLiteral("nas")});
    if (!qEnvironmentVariableIsEmpty("DRAVELYN_SAVE_GRABS")) {
        // Shown, the screen lists the Trash again: its outcome is grabbed.
        TrashView view(model);
        view.resize(900, 640);
        view.show();
        EXPECT_TRUE(processUntil([&] { return model.is<TrashModel::Results>(); }));
        saveGrab(view, QStringLiteral("trash-share"));
    }
    EXPECT_FALSE(watchdog->fired()) << "something waited on the stopped share";
}

// With the server answering, a clean of items on the share moves them into
// the share's own Trash and records them, and Put Back brings them back byte
// for byte, though sshfs refuses RENAME_NOREPLACE and numbers a moved item
// anew. With the server stopped, Put Back ends by its deadline, says why,
// and keeps the record offered.
TEST_F(NetworkShareTest, CleanAndPutBackOnAShare)
{
    MOUNT_OR_SKIP(nas);
    test::TrashFixture trash;
    const fs::path file = nas / "report.pdf";
    const fs::path folder = nas / "old project";
    test::writeText(file, "%PDF-1.7 the report\n");
    test::writeText(folder / "src" / "main.c", "int main(void) { return 0; }\n");
    const std::string fileBytes = test::readBytes(file);
    const std::string sourceBytes = test::readBytes(folder / "src" / "main.c");

    const Cleaner cleaner(trash.homeTrash());
    QFuture<CleanResult> cleaning = cleaner.clean({test::makeItem(file, 4096), test::makeItem(folder, 8192)}, {});
    ASSERT_TRUE(processUntil([&] { return cleaning.isFinished(); }));
    const CleanResult cleaned = cleaning.result();
    ASSERT_TRUE(cleaned.failures.empty()) << cleaned.failures.front().reason.toStdString();
    ASSERT_EQ(cleaned.removedItems, 2);
    ASSERT_EQ(cleaned.restorable.size(), 2u);
    const fs::path shareTrash = test::TrashFixture::volumeTrash(nas) / "files";
    for (const TrashedEntry& entry : cleaned.restorable) {
        EXPECT_EQ(entry.trashed.parent_path(), shareTrash);
        EXPECT_TRUE(test::existsHere(entry.trashed));
        EXPECT_TRUE(test::existsHere(test::TrashFixture::infoOf(entry.trashed)));
    }
    EXPECT_FALSE(test::existsHere(file));
    EXPECT_FALSE(test::existsHere(folder));

    // Recorded, as a module's clean records it. The server stops: Put Back
    // ends by its deadline, says why, and keeps the record offered.
    const fs::path historyFolder = trash.base() / "history";
    {
        Cleaner impatient(trash.homeTrash());
        impatient.setShareWaitBudget(std::chrono::milliseconds(300));
        HistoryModel history(historyFolder, impatient);
        history.waitUntilLoaded();
        history.addRecord(QStringLiteral("Free Up Space"), QStringLiteral("largeFiles"), cleaned);
        ASSERT_EQ(history.records().size(), 1u);
        share->stop();
        const auto watchdog = guardMainThread();
        QFuture<RestoreResult> stalled = history.restore(history.records()[0]);
        ASSERT_TRUE(processUntil([&] { return stalled.isFinished(); }));
        const RestoreResult notBack = stalled.result();
        EXPECT_EQ(notBack.restored, 0);
        ASSERT_EQ(notBack.failures.size(), 2u);
        for (const CleanFailure& failure : notBack.failures)
            EXPECT_EQ(failure.reason, S::restoreNotAnswering());
        EXPECT_EQ(notBack.pending.size(), 2u);
        ASSERT_TRUE(processUntil([&] { return !history.isRestoring(history.records()[0].id); }));
        ASSERT_EQ(history.records().size(), 1u);
        EXPECT_EQ(history.records()[0].entries.size(), 2u);
        EXPECT_TRUE(history.canPutBack(history.records()[0]));
        if (!qEnvironmentVariableIsEmpty("DRAVELYN_SAVE_GRABS")) {
            HistoryView view(history);
            view.resize(900, 640);
            view.show();
            view.putBack(0);
            EXPECT_TRUE(processUntil([&] { return view.message().has_value(); }));
            saveGrab(view, QStringLiteral("put-back-share"));
        }
        EXPECT_FALSE(watchdog->fired()) << "something waited on the stopped share";
        share->resume();
        waitForWorkPools();
        EXPECT_TRUE(test::waitUntil([] { return AbandonableWork::heldThreads() == 0; }));
    }

    // Put back: the folder first, byte for byte.
    {
        HistoryModel history(historyFolder, cleaner);
        history.waitUntilLoaded();
        ASSERT_EQ(history.records().size(), 1u);
        QFuture<RestoreResult> putting = history.restore(history.records()[0]);
        ASSERT_TRUE(processUntil([&] { return putting.isFinished(); }));
        const RestoreResult back = putting.result();
        EXPECT_EQ(back.restored, 2);
        EXPECT_TRUE(back.failures.empty()) << back.failures.front().reason.toStdString() << " "
                                           << back.failures.front().url;
        EXPECT_EQ(test::readBytes(file), fileBytes);
        EXPECT_EQ(test::readBytes(folder / "src" / "main.c"), sourceBytes);
        for (const TrashedEntry& entry : cleaned.restorable) {
            EXPECT_FALSE(test::existsHere(entry.trashed));
            EXPECT_FALSE(test::existsHere(test::TrashFixture::infoOf(entry.trashed)));
        }
        EXPECT_TRUE(processUntil([&] { return history.records().empty(); }));
    }
}

} // namespace
} // namespace dravelyn

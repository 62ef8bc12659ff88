// The journals of the runs that move, put back or delete: their form, what a
// run that never said what it did is completed to from the Trash, and the
// store that writes them before a run acts and takes them in at the next read.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Cleaning/HistoryJournal.h"
#include "DravelynCore/Cleaning/HistoryStore.h"
#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Trash.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

std::vector<std::string> namesIn(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    if (!fs::is_directory(folder))
        return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with(prefix))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

CleanableItem itemAt(const fs::path& path)
{
    return CleanableItem(QUuid::createUuid(), path, 1, ScanCategory::largeFile, true, std::nullopt, std::nullopt, false,
                         {});
}

// A Trash note as another program (or an earlier run) leaves it, dated
// `when`, the file's own time set to it too.
void writeNote(const fs::path& trash, const std::string& name, const std::string& text, const QDateTime& when)
{
    const fs::path note = trash / "info" / (name + ".trashinfo");
    test::writeText(note, text);
    test::setFileTimes(note, when, when);
}

std::string noteText(const fs::path& original, const QDateTime& when)
{
    return "[Trash Info]\nPath=" + percentEncodePath(original.native())
        + "\nDeletionDate=" + when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString()
        + "\n";
}

std::vector<fs::path> originalsOf(const std::vector<TrashedEntry>& entries)
{
    std::vector<fs::path> originals;
    for (const TrashedEntry& entry : entries)
        originals.push_back(entry.original);
    return originals;
}

class HistoryJournalTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Cleaner::isProtected(fixture.path())) << fixture.path();
        fs::create_directories(trash / "files");
        fs::create_directories(trash / "info");
    }

    TrashLookContext context() const
    {
        TrashLookContext look;
        look.homeTrash = trash;
        look.mountPoints = {"/"};
        look.budget = std::chrono::seconds(30);
        return look;
    }

    // Moves the files to the Trash as a clean does.
    CleanResult moved(const std::vector<fs::path>& paths) const
    {
        std::vector<CleanableItem> items;
        for (const fs::path& path : paths)
            items.push_back(itemAt(path));
        return cleaner.clean(items, {}).result();
    }

    test::FixtureDir fixture;
    fs::path home = fixture / "home";
    fs::path trash = fixture / "data" / "Trash";
    fs::path folder = fixture / "history";
    Cleaner cleaner{trash};
};

} // namespace

TEST_F(HistoryJournalTest, EveryKindReadsBackAsItWasWritten)
{
    const QDateTime began = QDateTime::currentDateTimeUtc();
    // A name that is not UTF-8 survives byte for byte.
    const fs::path odd = home / std::string("caf\xe9 \xff.txt");
    JournalIntent clean;
    clean.kind = JournalKind::clean;
    clean.id = QUuid::createUuid();
    clean.began = began;
    clean.module = QStringLiteral("Duplicates");
    clean.moduleKey = QStringLiteral("duplicates");
    clean.originals = {home / "a", odd};
    JournalIntent putBack;
    putBack.kind = JournalKind::putBack;
    putBack.id = QUuid::createUuid();
    putBack.began = began;
    putBack.module = QStringLiteral("Free Up Space");
    putBack.entries = {TrashedEntry(odd, trash / "files" / "x")};
    JournalIntent emptying;
    emptying.kind = JournalKind::emptyTrash;
    emptying.id = QUuid::createUuid();
    emptying.began = began;
    emptying.module = QStringLiteral("Empty Trash (permanent)");
    emptying.moduleKey = CleanupRecord::emptyTrashKey();
    emptying.doomed = {trash / "files" / "x", trash / "files" / "y"};
    emptying.sizes = {4096, 8192};
    for (const JournalIntent& intent : {clean, putBack, emptying}) {
        const JournalContent read = decodeJournal(encodeJournal(intent));
        const auto* back = std::get_if<JournalIntent>(&read);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->kind, intent.kind);
        EXPECT_EQ(back->id, intent.id);
        EXPECT_EQ(back->began.toMSecsSinceEpoch(), intent.began.toMSecsSinceEpoch());
        EXPECT_EQ(back->module, intent.module);
        EXPECT_EQ(back->moduleKey, intent.moduleKey);
        EXPECT_EQ(back->originals, intent.originals);
        EXPECT_EQ(back->entries, intent.entries);
        EXPECT_EQ(back->doomed, intent.doomed);
        EXPECT_EQ(back->sizes, intent.sizes);
    }

    JournalOutcome done;
    done.kind = JournalKind::clean;
    done.id = clean.id;
    done.began = began;
    done.records = recordsOfClean(clean.id, began, clean.module, clean.moduleKey, 3, 300, 1, 100,
                                  {TrashedEntry(odd, trash / "files" / "x")});
    ASSERT_EQ(done.records.size(), 2u) << "one deleted from a Trash, two moved";
    const JournalContent read = decodeJournal(encodeJournal(done));
    const auto* back = std::get_if<JournalOutcome>(&read);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->records.size(), 2u);
    EXPECT_EQ(back->records[0].moduleKey, CleanupRecord::emptyTrashKey());
    EXPECT_EQ(back->records[0].itemCount, 1);
    EXPECT_EQ(back->records[1].id, clean.id);
    EXPECT_EQ(back->records[1].itemCount, 2);
    EXPECT_EQ(back->records[1].reclaimedBytes, 200);
    EXPECT_EQ(back->records[1].entries, done.records[1].entries);

    for (const char* broken : {"", "{}", "[1]", R"({"journal": 1, "kind": "clean", "state": "open"})",
                               R"({"journal": 2, "kind": "clean", "state": "open", "id": "x", "began": 1})"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(decodeJournal(QByteArray(broken)))) << broken;
}

// A clean stopped before it could say what it did: its record holds exactly
// the paths it moved since it began, and the notes a stopped move left with
// nothing beside them go.
TEST_F(HistoryJournalTest, ACleanThatNeverSaidIsCompletedFromTheTrash)
{
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-400);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "other.txt"})
        test::writeFile(home / name, 5000);
    // Before the clean: d went to the Trash once already (another program),
    // and e was moved by a clean that is recorded.
    test::writeFile(trash / "files" / "d.txt.1", 10);
    writeNote(trash, "d.txt.1", noteText(home / "d.txt", longAgo), longAgo);
    const CleanResult earlier = moved({home / "e.txt"});
    ASSERT_EQ(earlier.restorable.size(), 1u);
    test::writeFile(home / "e.txt", 5000);

    JournalIntent intent;
    intent.kind = JournalKind::clean;
    intent.id = QUuid::createUuid();
    intent.began = QDateTime::currentDateTimeUtc().addSecs(-1);
    intent.module = QStringLiteral("Free Up Space");
    intent.moduleKey = QStringLiteral("largeFiles");
    intent.originals = {home / "a.txt", home / "b.txt", home / "c.txt", home / "d.txt", home / "e.txt"};
    // The clean moved a and b, then was killed while moving c: its note was
    // made, its move never came. A kill right after a name was reserved left
    // an empty note. Meanwhile another program trashed a file of its own.
    const CleanResult cleaned = moved({home / "a.txt", home / "b.txt"});
    ASSERT_EQ(cleaned.restorable.size(), 2u);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeNote(trash, "c.txt", noteText(home / "c.txt", now), now);
    writeNote(trash, "reserved.txt", "", now);
    ASSERT_EQ(cleaner.clean({itemAt(home / "other.txt")}, {}).result().removedItems, 1);
    // A note with nothing beside it, from long before: not this clean's.
    writeNote(trash, "stray.txt", noteText(home / "stray.txt", longAgo), longAgo);

    TrashLookContext look = context();
    look.recorded.insert(earlier.restorable[0].trashed.native());
    const Completion completion = completeFromTrash(intent, look);
    EXPECT_FALSE(completion.unanswered);
    ASSERT_EQ(completion.outcome.records.size(), 1u);
    const CleanupRecord& record = completion.outcome.records[0];
    EXPECT_EQ(record.id, intent.id);
    EXPECT_EQ(record.moduleKey, intent.moduleKey);
    EXPECT_EQ(record.entries, cleaned.restorable);
    EXPECT_EQ(record.itemCount, 2);
    EXPECT_EQ(record.reclaimedBytes, test::allocated(cleaned.restorable[0].trashed)
                                         + test::allocated(cleaned.restorable[1].trashed));
    EXPECT_FALSE(test::existsHere(trash / "info" / "c.txt.trashinfo"));
    EXPECT_FALSE(test::existsHere(trash / "info" / "reserved.txt.trashinfo"));
    EXPECT_TRUE(test::existsHere(trash / "info" / "stray.txt.trashinfo"));
    EXPECT_TRUE(test::existsHere(trash / "info" / "d.txt.1.trashinfo"));

    // Nothing moved since it began: no record.
    JournalIntent none = intent;
    none.began = QDateTime::currentDateTimeUtc().addSecs(5);
    EXPECT_TRUE(completeFromTrash(none, context()).outcome.records.empty());
}

// A long Trash on a slow machine takes longer to look through than one look
// may last: it is looked through piece by piece, each under the deadline,
// and what the clean moved is found however far down it lies.
TEST_F(HistoryJournalTest, ALongTrashIsLookedThroughPieceByPiece)
{
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "old " + std::to_string(i);
        test::writeFile(trash / "files" / name, 1);
        writeNote(trash, name, noteText(home / name, longAgo), longAgo);
    }
    test::writeFile(home / "a.txt", 100);
    JournalIntent intent;
    intent.kind = JournalKind::clean;
    intent.id = QUuid::createUuid();
    intent.began = QDateTime::currentDateTimeUtc().addSecs(-1);
    intent.module = QStringLiteral("Free Up Space");
    intent.originals = {home / "a.txt"};
    const CleanResult cleaned = moved({home / "a.txt"});
    ASSERT_EQ(cleaned.restorable.size(), 1u);

    TrashLookContext look = context();
    look.budget = std::chrono::milliseconds(2000);
    // Each piece takes a quarter of the deadline; the whole Trash, more than it.
    look.beforeLook = [] { QThread::msleep(500); };
    const Completion completion = completeFromTrash(intent, look);
    EXPECT_FALSE(completion.unanswered);
    ASSERT_EQ(completion.outcome.records.size(), 1u);
    EXPECT_EQ(completion.outcome.records[0].entries, cleaned.restorable);
}

// A Put Back stopped half way: the record keeps what is still to put back
// (in the Trash, or gone from it and not back either), never what came back.
TEST_F(HistoryJournalTest, APutBackThatNeverSaidKeepsWhatIsStillToPutBack)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        test::writeFile(home / name, 100);
    const CleanResult cleaned = moved({home / "a.txt", home / "b.txt", home / "c.txt"});
    ASSERT_EQ(cleaned.restorable.size(), 3u);
    const fs::path note = trash / "info" / (cleaned.restorable[0].trashed.filename().native() + ".trashinfo");
    const std::string noteBefore = test::readBytes(note);
    ASSERT_TRUE(Trash::putBack(cleaned.restorable[0].trashed, cleaned.restorable[0].original, trash).ok);
    ASSERT_TRUE(Trash::deleteForGood(cleaned.restorable[2].trashed).ok);
    // The program was killed after a's move back, before its note went.
    test::writeText(note, noteBefore);

    JournalIntent intent;
    intent.kind = JournalKind::putBack;
    intent.id = QUuid::createUuid();
    intent.began = QDateTime::currentDateTimeUtc();
    intent.entries = cleaned.restorable;
    const Completion completion = completeFromTrash(intent, context());
    EXPECT_EQ(completion.outcome.id, intent.id);
    EXPECT_EQ(completion.outcome.pending,
              (std::vector<TrashedEntry>{cleaned.restorable[1], cleaned.restorable[2]}));
    EXPECT_FALSE(test::existsHere(note));
}

// An emptying stopped half way records what it deleted, with the sizes it
// listed.
TEST_F(HistoryJournalTest, AnEmptyingThatNeverSaidCountsWhatIsGone)
{
    JournalIntent intent;
    intent.kind = JournalKind::emptyTrash;
    intent.id = QUuid::createUuid();
    intent.began = QDateTime::currentDateTimeUtc();
    intent.module = QStringLiteral("Empty Trash (permanent)");
    intent.moduleKey = CleanupRecord::emptyTrashKey();
    for (int i = 0; i < 4; ++i) {
        const fs::path entry = trash / "files" / ("e" + std::to_string(i));
        test::writeFile(entry, 10);
        intent.doomed.push_back(entry);
        intent.sizes.push_back(1000 * (i + 1));
    }
    fs::remove(intent.doomed[0]);
    fs::remove(intent.doomed[2]);
    const Completion completion = completeFromTrash(intent, context());
    ASSERT_EQ(completion.outcome.records.size(), 1u);
    EXPECT_EQ(completion.outcome.records[0].itemCount, 2);
    EXPECT_EQ(completion.outcome.records[0].reclaimedBytes, 1000 + 3000);
    EXPECT_EQ(completion.outcome.records[0].moduleKey, CleanupRecord::emptyTrashKey());
    EXPECT_TRUE(completion.outcome.records[0].entries.empty());
}

// The store writes a run's journal before the run acts and holds it while
// the run lives; the next read takes in what each journal says (or, for a
// run that never said, what the Trash holds), never a running copy's, and
// never twice.
TEST_F(HistoryJournalTest, JournalsAreWrittenBeforeARunActsAndTakenInAtTheNextRead)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        test::writeFile(home / name, 100);
    HistoryStore::Options options;
    options.homeTrash = trash;
    options.journalBudget = std::chrono::seconds(30);
    auto store = std::make_unique<HistoryStore>(folder, options);
    const auto intentFor = [&](std::vector<fs::path> originals) {
        JournalIntent intent;
        intent.kind = JournalKind::clean;
        intent.module = QStringLiteral("Free Up Space");
        intent.moduleKey = QStringLiteral("largeFiles");
        intent.originals = std::move(originals);
        return intent;
    };

    // Said what it did.
    const std::shared_ptr<HistoryStore::Journal> said = store->begin(intentFor({home / "a.txt"}));
    ASSERT_TRUE(said);
    const std::vector<std::string> open = namesIn(folder, "history-journal-");
    ASSERT_EQ(open.size(), 1u);
    {
        // Held while the run lives: another copy cannot take it.
        const int fd = ::open((folder / open[0]).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        const JournalContent content = decodeJournal(QByteArray::fromStdString(test::readBytes(folder / open[0])));
        const auto* intent = std::get_if<JournalIntent>(&content);
        ASSERT_NE(intent, nullptr);
        EXPECT_EQ(intent->originals, std::vector<fs::path>{home / "a.txt"});
    }
    const CleanResult first = moved({home / "a.txt"});
    said->finish(HistoryStore::outcomeOf(said->intent(), first));
    EXPECT_TRUE(namesIn(folder, "history-journal-").empty());
    EXPECT_EQ(namesIn(folder, "history-done-").size(), 1u);

    // Never said: the program was killed in the middle (its lock went with it).
    std::shared_ptr<HistoryStore::Journal> killed = store->begin(intentFor({home / "b.txt", home / "c.txt"}));
    ASSERT_TRUE(killed);
    const CleanResult second = moved({home / "b.txt"});
    const QUuid killedId = killed->intent().id;
    killed.reset();

    // Still running, in a copy that lives on.
    const std::shared_ptr<HistoryStore::Journal> running = store->begin(intentFor({home / "d.txt"}));
    ASSERT_TRUE(running);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the first start" : "a start after the history was written");
        HistoryStore next(folder, options);
        const std::shared_ptr<HistoryStore::Loaded> loaded = next.load().result();
        ASSERT_EQ(loaded->list.size(), 2u);
        EXPECT_EQ(loaded->list[0].entries, second.restorable);
        EXPECT_EQ(loaded->list[0].id, killedId);
        EXPECT_EQ(loaded->list[1].entries, first.restorable);
        EXPECT_EQ(loaded->list[1].id, said->intent().id);
        if (start == 0) {
            EXPECT_TRUE(loaded->mustSave);
            // The first save writes them and lets their journals go; the
            // running copy's stays.
            bool landed = false;
            next.save(HistoryStore::Snapshot{loaded->list, {}, 0, {}},
                      [&](HistoryStore::Saved saved) { landed = saved.writtenThrough == 0 && !saved.merged; });
            next.waitForWriter(QDeadlineTimer(QDeadlineTimer::Forever));
            EXPECT_TRUE(landed);
            EXPECT_TRUE(namesIn(folder, "history-done-").empty());
            EXPECT_EQ(namesIn(folder, "history-journal-").size(), 1u);
        } else {
            EXPECT_FALSE(loaded->mustSave);
        }
    }
    EXPECT_EQ(originalsOf(first.restorable), std::vector<fs::path>{home / "a.txt"});
}

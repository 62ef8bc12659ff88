#include "HistoryModel.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynPlatform/PathText.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <limits>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::writeText;
using dravelyn::test::existsHere;

namespace {

std::optional<std::string> readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string recordJson(const char* id, const char* module, bool withItemCount = true)
{
    std::string text = std::string(R"({"id": ")") + id + R"(", "date": 700000000.5, "module": ")" + module + "\", ";
    if (withItemCount)
        text += R"("itemCount": 2, )";
    text += R"("reclaimedBytes": 100, "entries": []})";
    return text;
}

// The history's lock, held as another copy's writer holds it while it
// writes: the model's writer waits meanwhile.
class HeldLock {
public:
    explicit HeldLock(const fs::path& folder)
        : m_fd(::open((folder / "history.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~HeldLock() { release(); }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The modules of the records, in order.
template <typename Records> std::vector<QString> modulesOf(const Records& records)
{
    std::vector<QString> modules;
    for (const CleanupRecord& record : records)
        modules.push_back(record.module);
    return modules;
}

// The records the file holds now.
std::vector<CleanupRecord> recordsOnDisk(const fs::path& file)
{
    const std::optional<std::string> bytes = readBytes(file);
    if (!bytes)
        return {};
    std::optional<std::vector<CleanupRecord>> records = decodeHistory(QByteArray::fromStdString(*bytes));
    EXPECT_TRUE(records);
    return records.value_or(std::vector<CleanupRecord>{});
}

const char* kFirst = "11111111-1111-4111-8111-111111111111";
const char* kSecond = "22222222-2222-4222-8222-222222222222";
const char* kThird = "33333333-3333-4333-8333-333333333333";

CleanResult removed(qint64 items, qint64 bytes, std::vector<TrashedEntry> entries = {})
{
    CleanResult result;
    result.removedItems = items;
    result.reclaimedBytes = bytes;
    result.restorable = std::move(entries);
    return result;
}

// `file` moved to the Trash by `cleaner`, as a module's clean of it.
CleanResult cleanedOne(const Cleaner& cleaner, const fs::path& file)
{
    return cleaner
        .clean({CleanableItem(QUuid::createUuid(), file, 1, ScanCategory::largeFile, true, std::nullopt, std::nullopt,
                              false, {})},
               {})
        .result();
}

template <typename T> T await(QFuture<T> future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    return future.result();
}

class HistoryModelTest : public testing::Test {
protected:
    test::FixtureDir fixture;
    fs::path folder = fixture / "Dravelyn Clean";
    fs::path historyFile = folder / "history.json";
    fs::path damagedFile = folder / "history-damaged.json";

    // A model that has read the file.
    std::unique_ptr<HistoryModel> makeModel()
    {
        auto model = makeUnread();
        model->waitUntilLoaded();
        return model;
    }
    std::unique_ptr<HistoryModel> makeUnread()
    {
        return std::make_unique<HistoryModel>(folder, Cleaner(fixture / "data" / "Trash"));
    }
};

} // namespace

TEST(HistoryModelPlace, LivesInTheDataFolder)
{
    const fs::path expected =
        textToPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / "Dravelyn Clean";
    EXPECT_EQ(HistoryModel::defaultFolder(), expected);
    HistoryModel model;
    EXPECT_EQ(model.fileURL(), expected / "history.json");
    EXPECT_EQ(model.damagedURL(), expected / "history-damaged.json");
    // Made by the writer, never on the main thread.
    model.waitUntilLoaded();
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(HistoryModelTest, FirstStartWritesNothingUntilACleanupRemovedSomething)
{
    auto model = makeModel();
    EXPECT_TRUE(model->records().empty());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(existsHere(historyFile));

    model->addRecord(QStringLiteral("Duplicates"), QStringLiteral("duplicates"), removed(0, 0));
    EXPECT_TRUE(model->records().empty());
    EXPECT_FALSE(existsHere(historyFile));
}

// The file is read on the pool: the model takes the records in by itself and
// tells its views, and a model that goes before the read ends leaves nothing
// behind.
TEST_F(HistoryModelTest, TheFileIsReadInTheBackground)
{
    const std::string valid = "[" + recordJson(kFirst, "One") + "," + recordJson(kSecond, "Two") + "]";
    writeText(historyFile, valid);
    makeModel().reset();

    auto model = makeUnread();
    int changed = 0;
    std::size_t seen = 0;
    QObject::connect(model.get(), &HistoryModel::recordsChanged, [&] {
        ++changed;
        seen = model->records().size();
    });
    test::waitUntil([&] { return changed > 0; });
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(readBytes(historyFile), valid);

    // Asked for at once, there are none yet: the main thread takes the read
    // in only when it comes back to its events, or when it must wait for it.
    auto asked = makeUnread();
    int heard = 0;
    QObject::connect(asked.get(), &HistoryModel::recordsChanged, [&] { ++heard; });
    EXPECT_FALSE(asked->isLoaded());
    EXPECT_TRUE(asked->records().empty());
    EXPECT_EQ(asked->totalReclaimed(), 0);
    asked->checkTrash(); // never waits for the read
    EXPECT_FALSE(asked->isLoaded());
    // Waited for, the records are there, and the views hear of them after
    // that call.
    asked->waitUntilLoaded();
    EXPECT_TRUE(asked->isLoaded());
    ASSERT_EQ(asked->records().size(), 2u);
    EXPECT_EQ(asked->records()[0].module, QStringLiteral("One"));
    EXPECT_EQ(heard, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);
}

TEST_F(HistoryModelTest, RecordsNewestFirstAndSurvivesARestart)
{
    auto model = makeModel();
    int changed = 0;
    QObject::connect(model.get(), &HistoryModel::recordsChanged, [&] { ++changed; });
    const TrashedEntry entry(fixture / "a", fixture / "data" / "Trash" / "files" / "a");
    model->addRecord(QStringLiteral("Duplicates"), QStringLiteral("duplicates"), removed(3, 300, {entry}));
    model->addRecord(QStringLiteral("Vaciar Papelera (permanente)"), CleanupRecord::emptyTrashKey(), removed(1, 2000));
    model->addRecord(QStringLiteral("Custom"), std::nullopt, removed(1, 5000000));
    EXPECT_EQ(changed, 3);

    ASSERT_EQ(model->records().size(), 3u);
    EXPECT_EQ(model->records()[0].module, QStringLiteral("Custom"));
    EXPECT_EQ(model->records()[2].itemCount, 3);
    EXPECT_EQ(model->records()[2].entries, std::vector<TrashedEntry>{entry});
    EXPECT_EQ(model->totalReclaimed(), 2000);

    model->waitUntilSaved();
    auto reloaded = makeModel();
    ASSERT_EQ(reloaded->records().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reloaded->records()[i].id, model->records()[i].id);
        EXPECT_EQ(reloaded->records()[i].moduleKey, model->records()[i].moduleKey);
        EXPECT_EQ(reloaded->records()[i].entries, model->records()[i].entries);
    }
    EXPECT_FALSE(existsHere(damagedFile));
}

TEST_F(HistoryModelTest, LoadingTable)
{
    const std::string valid = "[" + recordJson(kFirst, "One") + "," + recordJson(kSecond, "Two") + "]";
    const std::string oneBad = "[" + recordJson(kFirst, "One") + "," + recordJson(kSecond, "Two", false) + ","
        + recordJson(kThird, "Three") + "]";
    const std::string allBad = "[" + recordJson(kSecond, "Two", false) + ", 7]";
    struct Case {
        const char* name;
        std::optional<std::string> file; // absent: no file at all
        std::vector<QString> modules;    // the records loaded
        std::optional<std::string> fileAfter;
        std::optional<std::string> damagedAfter;
        int recordsInFileAfter = -1; // -1: the file keeps its bytes
    };
    const Case cases[] = {
        {"missing", std::nullopt, {}, std::nullopt, std::nullopt},
        {"empty", std::string(), {}, std::string(), std::nullopt},
        {"valid", valid, {"One", "Two"}, valid, std::nullopt},
        {"one bad record", oneBad, {"One", "Three"}, std::nullopt, oneBad, 2},
        {"no record readable", allBad, {}, allBad, allBad},
        {"not JSON", std::string("this is not json {"), {}, std::string("this is not json {"),
         std::string("this is not json {")},
        {"top level not an array", std::string(R"({"records": []})"), {}, std::string(R"({"records": []})"),
         std::string(R"({"records": []})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeText(damagedFile, "older damaged copy");
        if (c.file)
            writeText(historyFile, *c.file);

        auto model = makeModel();
        std::vector<QString> modules;
        for (const CleanupRecord& record : model->records())
            modules.push_back(record.module);
        EXPECT_EQ(modules, c.modules);
        // What was salvaged is saved once the first use is over.
        QCoreApplication::processEvents();
        model->waitUntilSaved();

        if (c.recordsInFileAfter >= 0) {
            const std::optional<std::string> after = readBytes(historyFile);
            ASSERT_TRUE(after);
            const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*after));
            ASSERT_TRUE(document.isArray());
            EXPECT_EQ(document.array().size(), c.recordsInFileAfter);
        } else {
            EXPECT_EQ(readBytes(historyFile), c.fileAfter);
        }
        EXPECT_EQ(readBytes(damagedFile), c.damagedAfter.value_or("older damaged copy"));
    }
}

TEST_F(HistoryModelTest, WhenTheDamagedCopyCannotBeKeptTheFileStaysAsItIs)
{
    const std::string oneBad = "[" + recordJson(kFirst, "One") + "," + recordJson(kSecond, "Two", false) + "]";
    writeText(historyFile, oneBad);
    // A folder stands where the copy should go, so it cannot be written.
    writeText(damagedFile / "blocker", "x");

    auto model = makeModel();
    ASSERT_EQ(model->records().size(), 1u);
    EXPECT_EQ(readBytes(historyFile), oneBad);

    // Not later in this run either.
    model->addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    EXPECT_EQ(model->records().size(), 2u);
    model->waitUntilSaved();
    EXPECT_EQ(model->records().size(), 2u);
    EXPECT_EQ(readBytes(historyFile), oneBad);
}

TEST_F(HistoryModelTest, ADamagedFileIsReplacedOnlyAfterItsCopyIsKept)
{
    writeText(historyFile, "garbage");
    auto model = makeModel();
    EXPECT_TRUE(model->records().empty());
    QCoreApplication::processEvents();
    model->waitUntilSaved();
    EXPECT_EQ(readBytes(damagedFile), "garbage");
    EXPECT_EQ(readBytes(historyFile), "garbage");

    model->addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    model->waitUntilSaved();
    const std::optional<std::string> after = readBytes(historyFile);
    ASSERT_TRUE(after);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(*after)).array().size(), 1);
    EXPECT_EQ(readBytes(damagedFile), "garbage");
}

// Runs in a child process as `nobody` (started by the test below): loads a
// history that cannot be read and records a cleanup.
TEST(HistoryModelChild, LoadUnreadableAndRecord)
{
    const char* folder = std::getenv("DRAVELYN_HISTORY_CHILD_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs only as the child of HistoryModelTest.AnUnreadableFileIsNeverWrittenOver";
    HistoryModel model(fs::path(folder), Cleaner(fs::path(folder) / "Trash"));
    model.waitUntilLoaded();
    EXPECT_TRUE(model.records().empty());
    model.addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    EXPECT_EQ(model.records().size(), 1u);
}

TEST_F(HistoryModelTest, AnUnreadableFileIsNeverWrittenOver)
{
    const std::string valid = "[" + recordJson(kFirst, "One") + "]";
    writeText(historyFile, valid);
    // Writable but not readable, so that only the model's own care keeps it.
    ASSERT_EQ(::chmod(historyFile.c_str(), 0200), 0);

    if (::geteuid() == 0) {
        // Root reads every file: only a process without that right sees the refusal.
        ASSERT_EQ(::chown(historyFile.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(fixture.path().c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(
            test::runTestAsNobody(QStringLiteral("HistoryModelChild.LoadUnreadableAndRecord"),
                                  {{QStringLiteral("DRAVELYN_HISTORY_CHILD_FOLDER"), pathToText(folder)}}));
    } else {
        auto model = makeModel();
        EXPECT_TRUE(model->records().empty());
        model->addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    }

    ASSERT_EQ(::chmod(historyFile.c_str(), 0644), 0);
    EXPECT_EQ(readBytes(historyFile), valid);
}

TEST_F(HistoryModelTest, ClearingWritesAnEmptyListAndKeepsTheDamagedCopy)
{
    writeText(damagedFile, "older damaged copy");
    auto model = makeModel();
    model->addRecord(QStringLiteral("Duplicates"), QStringLiteral("duplicates"), removed(1, 10));
    model->clear();
    EXPECT_TRUE(model->records().empty());
    model->waitUntilSaved();
    const std::optional<std::string> after = readBytes(historyFile);
    ASSERT_TRUE(after);
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*after));
    EXPECT_TRUE(document.isArray());
    EXPECT_TRUE(document.array().isEmpty());
    EXPECT_EQ(readBytes(damagedFile), "older damaged copy");
}

TEST_F(HistoryModelTest, PuttingBackKeepsOnlyWhatDidNotComeBack)
{
    ASSERT_FALSE(Cleaner::isProtected(fixture.path()));
    const Cleaner cleaner(fixture / "data" / "Trash");
    const fs::path a = fixture / "files" / "a.txt";
    const fs::path b = fixture / "files" / "b.txt";
    writeText(a, "a");
    writeText(b, "b");
    std::vector<CleanableItem> items;
    for (const fs::path& path : {a, b})
        items.emplace_back(QUuid::createUuid(), path, 1, ScanCategory::largeFile, true, std::nullopt, std::nullopt,
                           false, std::vector<fs::path>{});
    const CleanResult cleaned = cleaner.clean(items, {}).result();
    ASSERT_EQ(cleaned.restorable.size(), 2u);

    auto model = makeModel();
    model->addRecord(QStringLiteral("Free Up Space"), QStringLiteral("largeFiles"), cleaned);
    model->addRecord(QStringLiteral("Other"), std::nullopt, removed(1, 1));
    const CleanupRecord record = model->records()[1];

    // One entry is emptied from the Trash before the put-back.
    ASSERT_EQ(cleaner.removePermanently({cleaned.restorable[1].trashed}, {}).result().removedItems, 1);
    const RestoreResult partial = await(model->restore(record));
    EXPECT_EQ(partial.restored, 1);
    EXPECT_EQ(partial.pending, std::vector<TrashedEntry>{cleaned.restorable[1]});
    ASSERT_EQ(model->records().size(), 2u);
    EXPECT_EQ(model->records()[1].id, record.id);
    EXPECT_EQ(model->records()[1].entries, partial.pending);
    EXPECT_EQ(model->records()[1].itemCount, 2);
    EXPECT_EQ(model->records()[1].reclaimedBytes, cleaned.reclaimedBytes);
    EXPECT_TRUE(existsHere(a));
    model->waitUntilSaved();
    EXPECT_EQ(makeModel()->records()[1].entries, partial.pending); // saved

    // A put-back in which everything comes back removes the record.
    writeText(fixture / "files" / "c.txt", "c");
    const CleanResult again = cleaner.clean({CleanableItem(QUuid::createUuid(), fixture / "files" / "c.txt", 1,
                                                           ScanCategory::largeFile, true, std::nullopt, std::nullopt,
                                                           false, {})},
                                            {})
                                  .result();
    model->addRecord(QStringLiteral("Free Up Space"), QStringLiteral("largeFiles"), again);
    const CleanupRecord full = model->records()[0];
    const RestoreResult all = await(model->restore(full));
    EXPECT_EQ(all.restored, 1);
    EXPECT_TRUE(all.pending.empty());
    ASSERT_EQ(model->records().size(), 2u);
    EXPECT_NE(model->records()[0].id, full.id);
    model->waitUntilSaved();
    EXPECT_EQ(makeModel()->records().size(), 2u);
}

TEST_F(HistoryModelTest, APutBackAfterClearingChangesNothing)
{
    auto model = makeModel();
    const TrashedEntry entry(fixture / "x", fixture / "data" / "Trash" / "files" / "x");
    model->addRecord(QStringLiteral("Other"), std::nullopt, removed(1, 1, {entry}));
    const CleanupRecord record = model->records()[0];
    QFuture<RestoreResult> future = model->restore(record);
    model->clear();
    const RestoreResult result = await(future);
    EXPECT_EQ(result.pending.size(), 1u);
    EXPECT_TRUE(model->records().empty());
}

TEST_F(HistoryModelTest, TotalReclaimedStopsAtTheEndsOfItsRange)
{
    // Figures no disk holds, as a damaged or crafted file may carry them; the
    // largest whole doubles below 2^63 and -2^63 itself.
    auto emptying = [](const char* id, const char* bytes) {
        return std::string(R"({"id": ")") + id + R"(", "date": 700000000, "module": "Empty", "moduleKey": "emptyTrash", )"
            + R"("itemCount": 1, "reclaimedBytes": )" + bytes + R"(, "entries": []})";
    };
    const struct {
        const char* name;
        const char* bytes;
        qint64 expected;
    } cases[] = {
        {"above", "9223372036854774784", std::numeric_limits<qint64>::max()},
        {"below", "-9223372036854775808", std::numeric_limits<qint64>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(historyFile, "[" + emptying(kFirst, c.bytes) + "," + emptying(kSecond, c.bytes) + ","
                                   + emptying(kThird, c.bytes) + "]");
        const auto model = makeModel();
        ASSERT_EQ(model->records().size(), 3u);
        EXPECT_EQ(model->totalReclaimed(), c.expected);
    }
}

// Two copies of the program, each with its history loaded at start-up.
TEST_F(HistoryModelTest, TwoModelsOnOneFileKeepEachOthersRecords)
{
    auto first = makeModel();
    auto second = makeModel();
    // Each copy's writer is done before the other writes.
    first->addRecord(QStringLiteral("One"), std::nullopt, removed(1, 1));
    first->waitUntilSaved();
    second->addRecord(QStringLiteral("Two"), std::nullopt, removed(1, 2));
    second->waitUntilSaved();
    first->addRecord(QStringLiteral("Three"), std::nullopt, removed(1, 3));
    first->waitUntilSaved();

    const auto modules = [](const HistoryModel& model) {
        std::vector<QString> names;
        for (const CleanupRecord& record : model.records())
            names.push_back(record.module);
        return names;
    };
    const std::vector<QString> all{QStringLiteral("Three"), QStringLiteral("Two"), QStringLiteral("One")};
    EXPECT_EQ(modules(*makeModel()), all);
    // Each copy shows what the other wrote once it saved again.
    EXPECT_EQ(modules(*first), all);

    // Clearing takes away what that copy showed, not what it never saw.
    second->clear();
    second->waitUntilSaved();
    const std::vector<QString> unseen{QStringLiteral("Three")};
    EXPECT_EQ(modules(*second), unseen);
    EXPECT_EQ(modules(*makeModel()), unseen);
}

TEST_F(HistoryModelTest, APutBackInOneCopyKeepsTheOthersRecords)
{
    ASSERT_FALSE(Cleaner::isProtected(fixture.path()));
    const Cleaner cleaner(fixture / "data" / "Trash");
    const fs::path file = fixture / "files" / "a.txt";
    writeText(file, "a");
    const CleanResult cleaned =
        cleaner.clean({CleanableItem(QUuid::createUuid(), file, 1, ScanCategory::largeFile, true, std::nullopt,
                                     std::nullopt, false, {})},
                      {})
            .result();
    ASSERT_EQ(cleaned.restorable.size(), 1u);

    auto first = makeModel();
    first->addRecord(QStringLiteral("Free Up Space"), QStringLiteral("largeFiles"), cleaned);
    first->waitUntilSaved();
    // The second copy reads the history before the first writes "Later",
    // and never sees it.
    auto second = makeModel();
    ASSERT_EQ(second->records().size(), 1u);
    first->addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    first->waitUntilSaved();
    const RestoreResult back = await(second->restore(second->records()[0]));
    second->waitUntilSaved();
    EXPECT_EQ(back.restored, 1);
    EXPECT_EQ(readBytes(file), "a");
    const auto reloaded = makeModel();
    ASSERT_EQ(reloaded->records().size(), 1u);
    EXPECT_EQ(reloaded->records()[0].module, QStringLiteral("Later"));
}

TEST_F(HistoryModelTest, RecordsReadFromAnotherLayoutAreWrittenBackWhole)
{
    // Records are written back as they stood in the file they were read
    // from, whatever its layout.
    writeText(historyFile, "[" + recordJson(kFirst, "One { ] \\\" [") + ",\n  " + recordJson(kSecond, "Two") + "]");
    auto model = makeModel();
    ASSERT_EQ(model->records().size(), 2u);
    model->addRecord(QStringLiteral("Three"), std::nullopt, removed(1, 1));
    model->waitUntilSaved();
    const auto reloaded = makeModel();
    std::vector<QString> modules;
    for (const CleanupRecord& record : reloaded->records())
        modules.push_back(record.module);
    EXPECT_EQ(modules, (std::vector<QString>{QStringLiteral("Three"), QStringLiteral("One { ] \" ["),
                                             QStringLiteral("Two")}));
    EXPECT_FALSE(existsHere(damagedFile));
}

TEST_F(HistoryModelTest, ACopySavingAfterAnothersPutBackKeepsWhatIsLeft)
{
    // Each copy writes the records it did not change as it wrote them last;
    // a record another copy changed since must be written as that copy left
    // it.
    ASSERT_FALSE(Cleaner::isProtected(fixture.path()));
    const Cleaner cleaner(fixture / "data" / "Trash");
    std::vector<CleanableItem> items;
    for (const char* name : {"a.txt", "b.txt"}) {
        writeText(fixture / "files" / name, name);
        items.emplace_back(QUuid::createUuid(), fixture / "files" / name, 1, ScanCategory::largeFile, true,
                           std::nullopt, std::nullopt, false, std::vector<fs::path>{});
    }
    const CleanResult cleaned = cleaner.clean(items, {}).result();
    ASSERT_EQ(cleaned.restorable.size(), 2u);

    auto first = makeModel();
    first->addRecord(QStringLiteral("Free Up Space"), QStringLiteral("largeFiles"), cleaned);
    first->addRecord(QStringLiteral("Other"), std::nullopt, removed(1, 1));
    first->waitUntilSaved();
    auto second = makeModel();
    ASSERT_EQ(cleaner.removePermanently({cleaned.restorable[1].trashed}, {}).result().removedItems, 1);
    const RestoreResult partial = await(second->restore(second->records()[1]));
    ASSERT_EQ(partial.pending, std::vector<TrashedEntry>{cleaned.restorable[1]});
    second->waitUntilSaved();

    first->addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    first->waitUntilSaved();
    const auto reloaded = makeModel();
    for (const HistoryModel* model : {first.get(), reloaded.get()}) {
        ASSERT_EQ(model->records().size(), 3u);
        EXPECT_EQ(model->records()[2].entries, partial.pending);
    }
}

// Runs in a child process (started by the test below): records many
// cleanups into a history other processes write at the same time.
TEST(HistoryModelChild, RecordManyCleanups)
{
    const char* folder = std::getenv("DRAVELYN_HISTORY_WRITER_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs only as a child of HistoryModelTest.CopiesWritingAtOnceLoseNoRecord";
    HistoryModel model(fs::path(folder), Cleaner(fs::path(folder) / "Trash"));
    for (int i = 0; i < 25; ++i)
        model.addRecord(QStringLiteral("Writer"), std::nullopt, removed(1, 1));
}

TEST_F(HistoryModelTest, CopiesWritingAtOnceLoseNoRecord)
{
    fs::create_directories(folder);
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 4; ++i) {
        auto writer = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DRAVELYN_HISTORY_WRITER_FOLDER"), pathToText(folder));
        writer->setProcessEnvironment(environment);
        writer->start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=HistoryModelChild.RecordManyCleanups")});
        writers.push_back(std::move(writer));
    }
    for (const auto& writer : writers) {
        ASSERT_TRUE(writer->waitForStarted());
        ASSERT_TRUE(writer->waitForFinished(240000));
        const QByteArray output = writer->readAllStandardOutput() + writer->readAllStandardError();
        ASSERT_EQ(writer->exitCode(), 0) << output.toStdString();
        ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
    const auto model = makeModel();
    EXPECT_EQ(model->records().size(), 100u);
    std::set<QUuid> ids;
    for (const CleanupRecord& record : model->records())
        ids.insert(record.id);
    EXPECT_EQ(ids.size(), 100u);
}

// A save hands the records to the writer and returns: the model shows the
// change at once, while the writer still waits for the file.
TEST_F(HistoryModelTest, SavingDoesNotWaitForTheFile)
{
    auto model = makeModel();
    model->addRecord(QStringLiteral("One"), std::nullopt, removed(1, 1));
    model->waitUntilSaved();
    const std::optional<std::string> before = readBytes(historyFile);
    ASSERT_TRUE(before);

    HeldLock held(folder);
    int changed = 0;
    QObject::connect(model.get(), &HistoryModel::recordsChanged, [&] { ++changed; });
    const TrashedEntry entry(fixture / "x", fixture / "data" / "Trash" / "files" / "x");
    model->addRecord(QStringLiteral("Two"), QStringLiteral("largeFiles"), removed(2, 20, {entry}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(modulesOf(model->records()), (std::vector<QString>{QStringLiteral("Two"), QStringLiteral("One")}));
    EXPECT_EQ(model->records()[0].entries, std::vector<TrashedEntry>{entry});
    EXPECT_EQ(readBytes(historyFile), before);

    held.release();
    model->waitUntilSaved();
    const std::vector<CleanupRecord> onDisk = recordsOnDisk(historyFile);
    EXPECT_EQ(modulesOf(onDisk), modulesOf(model->records()));
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk[0].entries, std::vector<TrashedEntry>{entry});
    EXPECT_EQ(changed, 1); // the file held what the model showed
}

// Saves queued one behind another land in the order they were made: the last
// one's records are on disk, and none of an earlier one's is lost.
TEST_F(HistoryModelTest, SuccessiveSavesLandInOrder)
{
    auto model = makeModel();
    {
        HeldLock held(folder);
        for (int i = 0; i < 8; ++i)
            model->addRecord(QStringLiteral("Early %1").arg(i), std::nullopt, removed(1, 1));
        model->clear();
        for (int i = 0; i < 12; ++i)
            model->addRecord(QStringLiteral("Late %1").arg(i), std::nullopt, removed(1, 1));
    }
    ASSERT_EQ(model->records().size(), 12u);
    const std::vector<CleanupRecord> shown = model->records().toVector();
    model->waitUntilSaved();

    const std::vector<CleanupRecord> onDisk = recordsOnDisk(historyFile);
    ASSERT_EQ(onDisk.size(), 12u);
    for (std::size_t i = 0; i < onDisk.size(); ++i) {
        EXPECT_EQ(onDisk[i].id, shown[i].id);
        EXPECT_EQ(model->records()[i].id, shown[i].id);
    }
    EXPECT_EQ(onDisk[0].module, QStringLiteral("Late 11"));
    EXPECT_EQ(modulesOf(makeModel()->records()), modulesOf(shown));
}

// Another copy writes while this one's save waits for the file: the writer
// merges, and the model shows what the file now holds.
TEST_F(HistoryModelTest, ASaveWaitingWhileAnotherCopyWritesMerges)
{
    auto model = makeModel();
    model->addRecord(QStringLiteral("One"), std::nullopt, removed(1, 1));
    model->waitUntilSaved();
    {
        HeldLock held(folder);
        model->addRecord(QStringLiteral("Two"), std::nullopt, removed(1, 1));
        // A save queued behind it, made before the model heard of the merge.
        model->addRecord(QStringLiteral("Three"), std::nullopt, removed(1, 1));
        std::vector<CleanupRecord> other = recordsOnDisk(historyFile);
        other.insert(other.begin(), CleanupRecord(QUuid::createUuid(), QDateTime::currentDateTimeUtc(),
                                                  QStringLiteral("Other"), std::nullopt, 1, 1, {}));
        writeText(historyFile, encodeHistory(other).toStdString());
    }
    int changed = 0;
    QObject::connect(model.get(), &HistoryModel::recordsChanged, [&] { ++changed; });
    model->waitUntilSaved();
    const std::vector<QString> all{QStringLiteral("Three"), QStringLiteral("Two"), QStringLiteral("Other"),
                                   QStringLiteral("One")};
    EXPECT_EQ(modulesOf(model->records()), all);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)), all);

    // The next save writes on from there.
    model->addRecord(QStringLiteral("Four"), std::nullopt, removed(1, 1));
    model->waitUntilSaved();
    EXPECT_EQ(recordsOnDisk(historyFile).size(), 5u);
    EXPECT_EQ(modulesOf(makeModel()->records()), modulesOf(model->records()));
}

// Runs in a child process (started by the test below): quits the program
// with a save still waiting for the file.
TEST(HistoryModelChild, QuitWithASavePending)
{
    const char* folder = std::getenv("DRAVELYN_HISTORY_QUIT_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs only as the child of HistoryModelTest.EverySaveIsOnDiskBeforeTheProgramEnds";
    HistoryModel model(fs::path(folder), Cleaner(fs::path(folder) / "Trash"));
    HeldLock held{fs::path(folder)};
    QTimer::singleShot(0, [&] {
        model.addRecord(QStringLiteral("At quit"), std::nullopt, removed(1, 1));
        held.release();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // Before the model goes: the program's end waited for the writer.
    EXPECT_EQ(modulesOf(recordsOnDisk(fs::path(folder) / "history.json")),
              std::vector<QString>{QStringLiteral("At quit")});
}

TEST_F(HistoryModelTest, EverySaveIsOnDiskBeforeTheProgramEnds)
{
    fs::create_directories(folder);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DRAVELYN_HISTORY_QUIT_FOLDER"), pathToText(folder));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HistoryModelChild.QuitWithASavePending")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    // A model that goes waits for its writer too.
    auto model = makeModel();
    model->addRecord(QStringLiteral("Gone"), std::nullopt, removed(1, 1));
    model.reset();
    EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)),
              (std::vector<QString>{QStringLiteral("Gone"), QStringLiteral("At quit")}));
}

namespace {

// The kept-aside files of the history folder.
std::vector<fs::path> keptAsideFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(folder))
        return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("history-unsaved-") && name.ends_with(".json"))
            files.push_back(entry.path());
    }
    return files;
}

template <typename Records> std::set<QUuid> idsOf(const Records& records)
{
    std::set<QUuid> ids;
    for (const CleanupRecord& record : records)
        ids.insert(record.id);
    return ids;
}

// A child of this test program, started with one child test and its folder.
std::unique_ptr<QProcess> startChild(const char* test, const std::vector<std::pair<QString, QString>>& environment)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment values = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        values.insert(name, value);
    child->setProcessEnvironment(values);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    EXPECT_TRUE(child->waitForStarted());
    return child;
}

// Reads the child's output until it says `word`; what it read is kept.
bool waitForWord(QProcess& child, QByteArray& output, const char* word)
{
    while (!output.contains(word)) {
        if (!child.waitForReadyRead(120000))
            return false;
        output += child.readAllStandardOutput();
    }
    return true;
}

void expectPassed(QProcess& child, QByteArray output)
{
    ASSERT_TRUE(child.waitForFinished(240000));
    output += child.readAllStandardOutput() + child.readAllStandardError();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace

// Runs in a child process (started by the tests below): holds the history's
// lock, as another copy's writer does, until its input is closed.
TEST(HistoryModelChild, HoldTheLock)
{
    const char* folder = std::getenv("DRAVELYN_HISTORY_HOLDER_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs only as a child of HistoryModelTest.ALockHeldForSecondsDelaysTheSaveOnly";
    HeldLock held{fs::path(folder)};
    std::cout << "held" << std::endl;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

// Another copy holds the lock for seconds, longer than any one wait: the
// writer keeps waiting, and the record lands once the lock is free.
TEST_F(HistoryModelTest, ALockHeldForSecondsDelaysTheSaveOnly)
{
    auto model = makeModel();
    auto holder = startChild("HistoryModelChild.HoldTheLock",
                             {{QStringLiteral("DRAVELYN_HISTORY_HOLDER_FOLDER"), pathToText(folder)}});
    QByteArray output;
    ASSERT_TRUE(waitForWord(*holder, output, "held")) << output.toStdString();

    const TrashedEntry entry(fixture / "x", fixture / "data" / "Trash" / "files" / "x");
    model->addRecord(QStringLiteral("Held"), QStringLiteral("largeFiles"), removed(1, 1, {entry}));
    // Held well past the two seconds a save once waited before it gave up.
    QThread::sleep(3);
    EXPECT_FALSE(existsHere(historyFile));
    holder->closeWriteChannel();
    ASSERT_NO_FATAL_FAILURE(expectPassed(*holder, output));

    model->waitUntilSaved();
    EXPECT_FALSE(model->hasUnsavedChanges());
    const std::vector<CleanupRecord> onDisk = recordsOnDisk(historyFile);
    EXPECT_EQ(modulesOf(onDisk), std::vector<QString>{QStringLiteral("Held")});
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk[0].entries, std::vector<TrashedEntry>{entry});
    EXPECT_TRUE(keptAsideFiles(folder).empty());
}

// Runs in a child process (started by the tests below): records cleanups,
// says so, and quits the program normally.
TEST(HistoryModelChild, RecordThenQuit)
{
    const char* folder = std::getenv("DRAVELYN_HISTORY_QUITTER_FOLDER");
    const char* wait = std::getenv("DRAVELYN_HISTORY_QUIT_WAIT_MS");
    const char* count = std::getenv("DRAVELYN_HISTORY_QUITTER_RECORDS");
    if (!folder || !wait || !count)
        GTEST_SKIP() << "runs only as a child of HistoryModelTest.CopiesEndingWhileTheLockIsHeldLoseNoRecord";
    HistoryModel::Options options;
    options.quitWait = std::chrono::milliseconds(std::atoi(wait));
    HistoryModel model(fs::path(folder), Cleaner(fs::path(folder) / "Trash"), options);
    const TrashedEntry entry(fs::path(folder) / "a", fs::path(folder) / "Trash" / "files" / "a");
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < std::atoi(count); ++i)
            model.addRecord(QStringLiteral("Writer"), QStringLiteral("largeFiles"), removed(1, 1, {entry}));
        std::cout << "recorded" << std::endl;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // The program's end left nothing unsaved without keeping it somewhere.
    EXPECT_TRUE(!model.hasUnsavedChanges() || !keptAsideFiles(fs::path(folder)).empty());
}

// Several copies record cleanups at once while another holds the lock. The
// lock is freed while they wait at their end, or only after they all ended:
// then each leaves its records beside the file, and the next start takes
// them in, each once, and removes those files once the history holds them.
TEST_F(HistoryModelTest, CopiesEndingWhileTheLockIsHeldLoseNoRecord)
{
    struct Case {
        const char* name;
        bool heldPastTheirEnd;
        const char* quitWait;
    };
    const Case cases[] = {
        {"freed while they wait", false, "120000"},
        {"held past their end", true, "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto model = makeModel();
        model->addRecord(QStringLiteral("Before"), std::nullopt, removed(1, 1));
        model->waitUntilSaved();

        std::optional<HeldLock> held(std::in_place, folder);
        std::vector<std::unique_ptr<QProcess>> copies;
        std::vector<QByteArray> outputs(6);
        for (int i = 0; i < 6; ++i)
            copies.push_back(startChild("HistoryModelChild.RecordThenQuit",
                                        {{QStringLiteral("DRAVELYN_HISTORY_QUITTER_FOLDER"), pathToText(folder)},
                                         {QStringLiteral("DRAVELYN_HISTORY_QUIT_WAIT_MS"), QString::fromLatin1(c.quitWait)},
                                         {QStringLiteral("DRAVELYN_HISTORY_QUITTER_RECORDS"), QStringLiteral("25")}}));
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(waitForWord(*copies[std::size_t(i)], outputs[std::size_t(i)], "recorded"));
        if (!c.heldPastTheirEnd)
            held.reset();
        for (int i = 0; i < 6; ++i)
            ASSERT_NO_FATAL_FAILURE(expectPassed(*copies[std::size_t(i)], outputs[std::size_t(i)]));
        if (c.heldPastTheirEnd) {
            EXPECT_EQ(recordsOnDisk(historyFile).size(), 1u);
            EXPECT_EQ(keptAsideFiles(folder).size(), 6u);
            held.reset();
        } else {
            EXPECT_EQ(recordsOnDisk(historyFile).size(), 151u);
            EXPECT_TRUE(keptAsideFiles(folder).empty());
        }

        // The next start shows every record once and writes them.
        auto next = makeModel();
        EXPECT_EQ(next->records().size(), 151u);
        EXPECT_EQ(idsOf(next->records()).size(), 151u);
        QCoreApplication::processEvents();
        next->waitUntilSaved();
        const std::vector<CleanupRecord> onDisk = recordsOnDisk(historyFile);
        EXPECT_EQ(onDisk.size(), 151u);
        EXPECT_EQ(idsOf(onDisk).size(), 151u);
        EXPECT_TRUE(keptAsideFiles(folder).empty());
        // The copy that ran all along sees them at its next save.
        model->addRecord(QStringLiteral("After"), std::nullopt, removed(1, 1));
        model->waitUntilSaved();
        EXPECT_EQ(model->records().size(), 152u);
        EXPECT_EQ(recordsOnDisk(historyFile).size(), 152u);
    }
}

// The program ends while another copy holds the lock: the records not
// written are kept aside, with their entries; the next save of a copy that
// runs meanwhile takes them in, and nothing doubles.
TEST_F(HistoryModelTest, RecordsKeptAsideAtTheEndGoInWithTheNextSave)
{
    auto running = makeModel();
    running->addRecord(QStringLiteral("Running"), std::nullopt, removed(1, 1));
    running->waitUntilSaved();

    const TrashedEntry entry(fixture / "x", fixture / "data" / "Trash" / "files" / "x");
    {
        // Held until the model below has gone.
        HeldLock held(folder);
        HistoryModel::Options options;
        options.quitWait = std::chrono::milliseconds(100);
        HistoryModel ending(folder, Cleaner(fixture / "data" / "Trash"), options);
        ending.waitUntilLoaded();
        ending.addRecord(QStringLiteral("Ending"), QStringLiteral("largeFiles"), removed(2, 20, {entry}));
        ending.addRecord(QStringLiteral("Ending too"), std::nullopt, removed(1, 1));
        ending.waitUntilSaved();
        // Not on disk, so not counted saved.
        EXPECT_TRUE(ending.hasUnsavedChanges());
        EXPECT_EQ(keptAsideFiles(folder).size(), 1u);
        // A second end replaces what it kept, never adds to it.
        ending.addRecord(QStringLiteral("Ending last"), std::nullopt, removed(1, 1));
    }
    ASSERT_EQ(keptAsideFiles(folder).size(), 1u);
    EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)), std::vector<QString>{QStringLiteral("Running")});
    const std::vector<CleanupRecord> aside = recordsOnDisk(keptAsideFiles(folder)[0]);
    EXPECT_EQ(modulesOf(aside), (std::vector<QString>{QStringLiteral("Ending last"), QStringLiteral("Ending too"),
                                                      QStringLiteral("Ending")}));

    running->addRecord(QStringLiteral("Later"), std::nullopt, removed(1, 1));
    running->waitUntilSaved();
    const std::vector<QString> all{QStringLiteral("Later"), QStringLiteral("Ending last"), QStringLiteral("Ending too"),
                                   QStringLiteral("Ending"), QStringLiteral("Running")};
    EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)), all);
    EXPECT_EQ(modulesOf(running->records()), all);
    EXPECT_EQ(recordsOnDisk(historyFile)[3].entries, std::vector<TrashedEntry>{entry});
    EXPECT_TRUE(keptAsideFiles(folder).empty());
    EXPECT_EQ(modulesOf(makeModel()->records()), all);
}

// A kept-aside file that is not one the program could have written (not a
// regular file, a link, no readable record) is left where it is and taken
// for nothing.
TEST_F(HistoryModelTest, KeptAsideFilesAreReadWithinBounds)
{
    fs::create_directories(folder);
    const CleanupRecord record(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QStringLiteral("Aside"),
                               std::nullopt, 1, 1, {});
    writeText(folder / "history-unsaved-good.json", encodeHistory({record}).toStdString());
    writeText(folder / "history-unsaved-garbage.json", "not a history");
    fs::create_directories(folder / "history-unsaved-folder.json");
    ASSERT_EQ(::mkfifo((folder / "history-unsaved-fifo.json").c_str(), 0600), 0);
    fs::create_symlink(folder / "history-unsaved-good.json", folder / "history-unsaved-link.json");

    auto model = makeModel();
    EXPECT_EQ(modulesOf(model->records()), std::vector<QString>{QStringLiteral("Aside")});
    QCoreApplication::processEvents();
    model->waitUntilSaved();
    EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)), std::vector<QString>{QStringLiteral("Aside")});
    EXPECT_FALSE(existsHere(folder / "history-unsaved-good.json"));
    for (const char* left : {"history-unsaved-garbage.json", "history-unsaved-folder.json", "history-unsaved-fifo.json",
                             "history-unsaved-link.json"})
        EXPECT_TRUE(fs::symlink_status(folder / left).type() != fs::file_type::not_found) << left;
}

// A change made before the read lands returns at once and waits behind the
// read; when it lands, the change is made on the records the read found.
TEST_F(HistoryModelTest, ChangesBeforeTheReadWaitBehindIt)
{
    ASSERT_FALSE(Cleaner::isProtected(fixture.path()));
    const Cleaner cleaner(fixture / "data" / "Trash");
    enum class Kind { clean, clear, putBack };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<QString> after;
    };
    const Case cases[] = {
        {"a clean", Kind::clean, {QStringLiteral("New"), QStringLiteral("Moved"), QStringLiteral("Other")}},
        {"Clear", Kind::clear, {}},
        {"Put Back", Kind::putBack, {QStringLiteral("Other")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        const fs::path file = fixture / "files" / "a.txt";
        writeText(file, "a");
        const CleanResult cleaned = cleanedOne(cleaner, file);
        ASSERT_EQ(cleaned.restorable.size(), 1u);
        {
            auto earlier = makeModel();
            earlier->addRecord(QStringLiteral("Other"), std::nullopt, removed(1, 1));
            earlier->addRecord(QStringLiteral("Moved"), QStringLiteral("largeFiles"), cleaned);
        }
        const CleanupRecord moved = makeModel()->records()[0];

        // The read waits until the test lets it go (or a minute has passed).
        auto gate = std::make_shared<QSemaphore>();
        HistoryModel::Options options;
        options.beforeRead = [gate] { gate->tryAcquire(1, 60000); };
        HistoryModel model(folder, cleaner, options);
        int changed = 0;
        QObject::connect(&model, &HistoryModel::recordsChanged, [&] { ++changed; });
        switch (c.kind) {
        case Kind::clean: model.addRecord(QStringLiteral("New"), std::nullopt, removed(1, 1)); break;
        case Kind::clear: model.clear(); break;
        case Kind::putBack: {
            const RestoreResult result = await(model.restore(moved));
            EXPECT_EQ(result.restored, 1);
            EXPECT_EQ(readBytes(file), "a");
            break;
        }
        }
        // Nothing waited for the read, and nothing is shown before it.
        EXPECT_FALSE(model.isLoaded());
        EXPECT_TRUE(model.records().empty());
        EXPECT_EQ(changed, 0);
        EXPECT_TRUE(model.hasUnsavedChanges());

        gate->release();
        ASSERT_TRUE(test::waitUntil([&] { return model.isLoaded() && changed > 0; }));
        EXPECT_EQ(modulesOf(model.records()), c.after);
        model.waitUntilSaved();
        EXPECT_FALSE(model.hasUnsavedChanges());
        EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)), c.after);
    }
}

// This copy's writer has written a record, and the copy has not heard so yet,
// when another copy takes the record away: nothing this copy saves next
// brings it back, whether that save reaches the file or is kept beside it at
// the program's end.
TEST_F(HistoryModelTest, ARecordAnotherCopyTookAwayStaysAway)
{
    ASSERT_FALSE(Cleaner::isProtected(fixture.path()));
    const Cleaner cleaner(fixture / "data" / "Trash");
    enum class Kind { clear, putBack, clearThenEndWhileLocked };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"cleared", Kind::clear},
        {"put back", Kind::putBack},
        {"cleared, then the end comes while the lock is held", Kind::clearThenEndWhileLocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        const fs::path file = fixture / "files" / "a.txt";
        writeText(file, "a");
        const CleanResult cleaned = cleanedOne(cleaner, file);
        ASSERT_EQ(cleaned.restorable.size(), 1u);

        // The writer says when it has written the first save, and then waits
        // until the test lets the model hear of it (or a minute has passed).
        auto written = std::make_shared<QSemaphore>();
        auto hold = std::make_shared<QSemaphore>();
        auto firstWrite = std::make_shared<std::atomic<bool>>(true);
        HistoryModel::Options options;
        options.afterWrite = [written, hold, firstWrite] {
            written->release();
            if (firstWrite->exchange(false))
                hold->tryAcquire(1, 60000);
        };
        options.quitWait = std::chrono::milliseconds(300);
        auto first = std::make_unique<HistoryModel>(folder, cleaner, options);
        first->waitUntilLoaded();
        first->addRecord(QStringLiteral("One"), QStringLiteral("largeFiles"), cleaned);
        ASSERT_TRUE(written->tryAcquire(1, 60000));
        ASSERT_EQ(modulesOf(recordsOnDisk(historyFile)), std::vector<QString>{QStringLiteral("One")});

        {
            auto second = makeModel();
            ASSERT_EQ(second->records().size(), 1u);
            if (c.kind == Kind::putBack) {
                const RestoreResult back = await(second->restore(second->records()[0]));
                EXPECT_EQ(back.restored, 1);
                EXPECT_EQ(readBytes(file), "a");
            } else {
                second->clear();
            }
            second->waitUntilSaved();
            ASSERT_TRUE(recordsOnDisk(historyFile).empty());
        }

        const std::vector<QString> two{QStringLiteral("Two")};
        if (c.kind == Kind::clearThenEndWhileLocked) {
            HeldLock held(folder);
            first->addRecord(QStringLiteral("Two"), std::nullopt, removed(1, 1));
            hold->release();
            // The save is kept beside the file.
            first->waitUntilSaved();
            EXPECT_TRUE(recordsOnDisk(historyFile).empty());
            first.reset();
        } else {
            first->addRecord(QStringLiteral("Two"), std::nullopt, removed(1, 1));
            hold->release();
            first->waitUntilSaved();
            EXPECT_EQ(modulesOf(recordsOnDisk(historyFile)), two);
            EXPECT_EQ(modulesOf(first->records()), two);
        }
        EXPECT_EQ(modulesOf(makeModel()->records()), two);
        first.reset();
    }
}

// A long history opens whole, with a long file of records another copy kept
// beside it taken in among them: every record in its place, with its entries.
TEST_F(HistoryModelTest, AHundredThousandRecordsOpen)
{
    constexpr int kInFile = 100000;
    constexpr int kAside = 20000;
    const QDateTime newest = QDateTime::currentDateTimeUtc();
    const auto makeRecord = [&](int i) {
        std::vector<TrashedEntry> entries;
        if (i % 3 == 0) {
            const std::string name = "report " + std::to_string(i) + ".pdf";
            entries.emplace_back(fixture / "home" / name, fixture / "data" / "Trash" / "files" / name);
        }
        return CleanupRecord(QUuid::createUuid(), newest.addSecs(-i), QStringLiteral("Cleanup %1").arg(i),
                             i % 2 ? std::optional<QString>(QStringLiteral("largeFiles")) : std::nullopt, i + 1,
                             qint64(i) * 10, std::move(entries));
    };
    // Newest first; one record in six was kept aside.
    std::vector<CleanupRecord> all, inFile, aside;
    for (int i = 0; i < kInFile + kAside; ++i) {
        all.push_back(makeRecord(i));
        (i % 6 == 5 ? aside : inFile).push_back(all.back());
    }
    ASSERT_EQ(aside.size(), std::size_t(kAside));
    fs::create_directories(folder);
    writeText(historyFile, encodeHistory(inFile).toStdString());
    writeText(folder / "history-unsaved-0123.json", encodeHistory(aside).toStdString());

    const auto model = makeModel();
    const HistoryRecords& shown = model->records();
    ASSERT_EQ(shown.size(), all.size());
    std::size_t misplaced = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CleanupRecord& a = shown[i];
        const CleanupRecord& b = all[i];
        if (a.id != b.id || a.date != b.date || a.module != b.module || a.moduleKey != b.moduleKey
            || a.itemCount != b.itemCount || a.reclaimedBytes != b.reclaimedBytes || !(a.entries == b.entries))
            ++misplaced;
    }
    EXPECT_EQ(misplaced, 0u);
}

/*
 * Tests DockCleaner::removeEntries against a Dock preference file built inside a fixture
 * directory. Each test writes a "persistent-apps" array of tiles with libplist through the
 * PreferenceDomain's file location and runs the cleaner with a counting restarter. It then checks
 * the returned count, the surviving tile labels, that the neighbouring "tilesize" key survives,
 * and how often the Dock was restarted. The fixture owns the directory, the domain and the
 * restarter, so cases inside one test share them and must reset the counter themselves. Further
 * tests cover an absent or non-array list, concurrent removals and malformed files that must stay
 * byte for byte.
 */
#include "DockCleaner.h"

#include "DravelynPlatform/PathText.h"

#include "TestSupport.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace dravelyn;
using dravelyn::test::readBytes;

namespace {

// Counts restarts instead of performing them; the counter is atomic because
// OverlappingCleanupsLoseNoRemoval reaches it from several QtConcurrent threads at once.
class CountingRestarter : public DockRestarter {
public:
    void restartDock() override { ++restarts; }
    std::atomic<int> restarts = 0;
};

// A tile of an application at `url` (a "_CFURLString" text).
plist_t appTile(const std::string& url, const std::string& label)
{
    // The caller owns the returned node until writeDock appends it to the array, after which
    // freeing the root releases it.
    plist_t fileData = plist_new_dict();
    plist_dict_set_item(fileData, "_CFURLString", plist_new_string(url.c_str()));
    plist_dict_set_item(fileData, "_CFURLStringType", plist_new_uint(15));
    plist_t tileData = plist_new_dict();
    plist_dict_set_item(tileData, "file-data", fileData);
    plist_dict_set_item(tileData, "file-label", plist_new_string(label.c_str()));
    plist_t tile = plist_new_dict();
    plist_dict_set_item(tile, "tile-data", tileData);
    plist_dict_set_item(tile, "tile-type", plist_new_string("file-tile"));
    return tile;
}

plist_t spacerTile(const std::string& label)
{
    // With a label but no file-data, this tile also serves as the "tile without file-data" case
    // below.
    plist_t tileData = plist_new_dict();
    plist_dict_set_item(tileData, "file-label", plist_new_string(label.c_str()));
    plist_t tile = plist_new_dict();
    plist_dict_set_item(tile, "tile-data", tileData);
    plist_dict_set_item(tile, "tile-type", plist_new_string("spacer-tile"));
    return tile;
}

// Pushes "" for tiles lacking tile-data or a label so positions still line up; a null or non-array
// input gives an empty vector, which is what an emptied list compares against.
std::vector<std::string> labels(plist_t tiles)
{
    std::vector<std::string> out;
    if (!tiles || plist_get_node_type(tiles) != PLIST_ARRAY)
        return out;
    for (uint32_t i = 0; i < plist_array_get_size(tiles); ++i) {
        plist_t tileData = plist_dict_get_item(plist_array_get_item(tiles, i), "tile-data");
        plist_t label = tileData ? plist_dict_get_item(tileData, "file-label") : nullptr;
        char* text = nullptr;
        if (label)
            plist_get_string_val(label, &text);
        out.push_back(text ? text : "");
        // plist_get_string_val allocates the copy, so it is freed once it is in the vector;
        // freeing nullptr for label-less tiles does nothing.
        std::free(text);
    }
    return out;
}

class DockCleanerTest : public testing::Test {
protected:
    // Members initialise in declaration order and fixture is declared before dock, so the
    // directory exists before the domain is pointed at its Library/Preferences.
    DockCleanerTest() : dock(QStringLiteral("com.apple.dock"), fixture / "Library" / "Preferences") {}

    // Writes the Dock's file with the given tiles and another key beside them.
    void writeDock(const std::vector<plist_t>& tiles)
    {
        plist_t root = plist_new_dict();
        plist_t array = plist_new_array();
        for (plist_t tile : tiles)
            plist_array_append_item(array, tile);
        // The array takes ownership of every tile and the root takes the array, so the single
        // plist_free below releases them all.
        plist_dict_set_item(root, "persistent-apps", array);
        plist_dict_set_item(root, "tilesize", plist_new_uint(48));
        char* data = nullptr;
        uint32_t length = 0;
        // Written in binary form; NoListMeansNothingToDo writes XML instead, so both encodings get
        // read.
        plist_to_bin(root, &data, &length);
        fs::create_directories(dock.fileLocation().parent_path());
        std::ofstream(dock.fileLocation(), std::ios::binary).write(data, length);
        std::free(data);
        plist_free(root);
    }

    std::string appURL(const std::string& name) const { return "file://" + (fixture / name).native() + "/"; }
    // Creating Name.app/Contents makes the application exist on disk; tiles naming apps never
    // made, such as Deleted.app, count as gone.
    void makeApp(const std::string& name) const { fs::create_directories(fixture / name / "Contents"); }
    QString appPath(const std::string& name) const { return pathToText(fixture / name); }

    test::FixtureDir fixture;
    PreferenceDomain dock;
    CountingRestarter restarter;
};

} // namespace

TEST_F(DockCleanerTest, Tiles)
{
    // removed is the set handed to the cleaner, dropped the expected return value, and kept the
    // labels expected afterwards, checked only when dropped is nonzero.
    struct Case {
        const char* name;
        std::function<std::vector<plist_t>()> tiles;
        QSet<QString> removed;
        int dropped;
        std::vector<std::string> kept;
    };
    makeApp("Editor.app");
    makeApp("Old Tool.app");
    makeApp("Viewer.app");
    // Tiles come from lambdas so each run builds fresh nodes, since writeDock takes and frees the
    // ones it is given. The last case drops nothing because "editor.app" differs in case and the
    // other entry carries a trailing slash.
    const Case cases[] = {
        {"nothing removed or missing",
         [&] { return std::vector<plist_t>{appTile(appURL("Editor.app"), "Editor"), spacerTile("")}; },
         {appPath("Elsewhere.app")},
         0,
         {}},
        {"removed though still present",
         [&] {
             return std::vector<plist_t>{appTile(appURL("Editor.app"), "Editor"),
                                         appTile(appURL("Viewer.app"), "Viewer")};
         },
         {appPath("Editor.app")},
         1,
         {"Viewer"}},
        {"gone by other means",
         [&] {
             return std::vector<plist_t>{appTile(appURL("Deleted.app"), "Deleted"),
                                         appTile(appURL("Viewer.app"), "Viewer")};
         },
         {},
         1,
         {"Viewer"}},
        {"percent-encoded space and trailing slash",
         [&] {
             // "%20" in a file URL decodes to a space, so this tile names "Old Tool.app" and
             // matches the removed path.
             return std::vector<plist_t>{appTile("file://" + (fixture / "Old%20Tool.app").native() + "/", "Old Tool"),
                                         appTile(appURL("Viewer.app"), "Viewer")};
         },
         {appPath("Old Tool.app")},
         1,
         {"Viewer"}},
        {"spacers, tiles without file-data and unreadable URLs stay",
         [&] {
             plist_t noFileData = spacerTile("no file data");
             return std::vector<plist_t>{spacerTile("spacer"), noFileData, appTile("not a url", "bad url"),
                                         appTile(appURL("Deleted.app"), "Deleted")};
         },
         {},
         1,
         {"spacer", "no file data", "bad url"}},
        // A tile written as a plain path (no scheme) is read as the path it
        // spells, "%" included.
        {"plain paths, removed and gone",
         [&] {
             // Editor is removed, Deleted does not exist, and "Old%20Tool.app" is taken literally
             // and so does not exist either: three drops, leaving Viewer.
             return std::vector<plist_t>{appTile((fixture / "Editor.app").native() + "/", "Editor"),
                                         appTile((fixture / "Deleted.app").native(), "Deleted"),
                                         appTile((fixture / "Old%20Tool.app").native(), "Encoded"),
                                         appTile((fixture / "Viewer.app").native(), "Viewer")};
         },
         {appPath("Editor.app")},
         3,
         {"Viewer"}},
        {"a relative plain path stays",
         [&] { return std::vector<plist_t>{appTile("Applications/Deleted.app", "Relative")}; },
         {},
         0,
         {}},
        {"two tiles of one removed application",
         [&] {
             // The count is per tile, not per application, so both Editor tiles make 2.
             return std::vector<plist_t>{appTile(appURL("Editor.app"), "Editor 1"),
                                         appTile(appURL("Viewer.app"), "Viewer"),
                                         appTile(appURL("Editor.app"), "Editor 2")};
         },
         {appPath("Editor.app")},
         2,
         {"Viewer"}},
        {"path text compares exactly",
         [&] { return std::vector<plist_t>{appTile(appURL("Editor.app"), "Editor")}; },
         {appPath("editor.app"), appPath("Editor.app") + "/"},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDock(c.tiles());
        // Snapshot used to prove the file is not rewritten when nothing is dropped.
        const std::string before = readBytes(dock.fileLocation());
        // The restarter is shared by every case, so its count must start from zero each time.
        restarter.restarts = 0;

        EXPECT_EQ(DockCleaner::removeEntries(c.removed, dock, restarter), c.dropped);
        // No drop means identical bytes and no restart; any drop means exactly one restart per
        // call, even when three tiles go.
        if (c.dropped == 0) {
            EXPECT_EQ(readBytes(dock.fileLocation()), before);
            EXPECT_EQ(restarter.restarts, 0);
        } else {
            EXPECT_EQ(restarter.restarts, 1);
            EXPECT_EQ(labels(dock.copyValue(QStringLiteral("persistent-apps")).get()), c.kept);
            // The unrelated key must survive the rewrite with its value of 48.
            const PlistPtr tileSize = dock.copyValue(QStringLiteral("tilesize"));
            ASSERT_TRUE(tileSize);
            uint64_t size = 0;
            plist_get_uint_val(tileSize.get(), &size);
            EXPECT_EQ(size, 48u);
        }
    }
}

TEST_F(DockCleanerTest, NoListMeansNothingToDo)
{
    // With no file present the call returns 0 and must not create one.
    EXPECT_EQ(DockCleaner::removeEntries({appPath("Editor.app")}, dock, restarter), 0);
    EXPECT_FALSE(fs::exists(dock.fileLocation()));

    // A list of another shape is left alone too.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "persistent-apps", plist_new_string("not a list"));
    char* data = nullptr;
    uint32_t length = 0;
    // A string under "persistent-apps" is the wrong shape, so the call must leave the file and the
    // restarter untouched.
    plist_to_xml(root, &data, &length);
    fs::create_directories(dock.fileLocation().parent_path());
    std::ofstream(dock.fileLocation(), std::ios::binary).write(data, length);
    std::free(data);
    plist_free(root);
    const std::string before = readBytes(dock.fileLocation());
    EXPECT_EQ(DockCleaner::removeEntries({appPath("Editor.app")}, dock, restarter), 0);
    EXPECT_EQ(readBytes(dock.fileLocation()), before);
    EXPECT_EQ(restarter.restarts, 0);
}

TEST_F(DockCleanerTest, OverlappingCleanupsLoseNoRemoval)
{
    std::vector<plist_t> tiles;
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        const std::string name = "App" + std::to_string(i) + ".app";
        makeApp(name);
        names.push_back(name);
        tiles.push_back(appTile(appURL(name), name));
    }
    writeDock(tiles);

    // Each job removes its own application; run together, every removal must stick.
    std::vector<QFuture<int>> jobs;
    for (const std::string& name : names) {
        const QString path = appPath(name);
        // The path is captured by value because the loop variable dies before the job runs.
        jobs.push_back(QtConcurrent::run([this, path] { return DockCleaner::removeEntries({path}, dock, restarter); }));
    }
    int total = 0;
    for (QFuture<int>& job : jobs)
        total += job.result();
    // Sixteen calls each drop one tile and restart once, so the total is 16, the list ends empty
    // and there are 16 restarts; any lost concurrent update would leave a tile behind.
    EXPECT_EQ(total, 16);
    EXPECT_TRUE(labels(dock.copyValue(QStringLiteral("persistent-apps")).get()).empty());
    EXPECT_EQ(restarter.restarts, 16);
}

TEST_F(DockCleanerTest, AHostileListIsLeftAloneAndHarmsNothing)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        // Reading this string used to abort the process.
        {"a string holding U+0000", test::HostilePlist::nulInString("persistent-apps")},
        // These overflowed the stack.
        {"100,000 nested arrays", test::HostilePlist::deepBinary(100000)},
        {"200,000 nested XML arrays", test::HostilePlist::deepXml(200000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Raw bytes are written directly, since these files cannot be built through libplist; each
        // must come back unchanged, with 0 dropped and no restart.
        test::writeText(dock.fileLocation(), c.bytes);
        restarter.restarts = 0;
        EXPECT_EQ(DockCleaner::removeEntries({appPath("Editor.app")}, dock, restarter), 0);
        EXPECT_EQ(readBytes(dock.fileLocation()), c.bytes);
        EXPECT_EQ(restarter.restarts, 0);
    }
}

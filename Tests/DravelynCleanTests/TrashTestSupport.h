#pragma once
// Helpers of the Trash manager's tests: a home Trash and temporary volumes in
// a fixture folder, entries written the way other programs write them, and a
// model wired to them with its notices recorded.

#include "TestSupport.h"

#include "TrashView.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dravelyn::test {

// Runs the event loop until `done` answers true; fails the test (instead of
// hanging) when that never happens.
inline bool processUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) {
            ADD_FAILURE() << "gave up waiting";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    return true;
}

class TrashFixture {
public:
    TrashFixture()
    {
        // A base the cleaner refuses would make every deletion fail quietly.
        EXPECT_FALSE(Cleaner::isProtected(m_dir.path())) << m_dir.path();
        std::filesystem::create_directories(homeTrash() / "files");
        std::filesystem::create_directories(homeTrash() / "info");
    }
    // A listing or emptying still running on the pool reads this fixture's
    // mounts and folders: it ends before they go.
    ~TrashFixture() { waitForWorkPools(); }

    const std::filesystem::path& base() const { return m_dir.path(); }
    std::filesystem::path homeTrash() const { return m_dir / "home" / ".local" / "share" / "Trash"; }

    // A folder standing for a mounted volume's top, with this user's
    // ".Trash-$uid" in it.
    std::filesystem::path volume(const std::string& name)
    {
        const std::filesystem::path top = m_dir / "media" / name;
        std::filesystem::create_directories(volumeTrash(top) / "files");
        std::filesystem::create_directories(volumeTrash(top) / "info");
        m_mounts.push_back(MountEntry{top, "/", "ext4", "/dev/fixture"});
        return top;
    }
    static std::filesystem::path volumeTrash(const std::filesystem::path& top)
    {
        return top / (".Trash-" + std::to_string(::getuid()));
    }

    const std::vector<MountEntry>& mounts() const { return m_mounts; }

    // An entry as a file manager or trash-put leaves it: "files/NAME" and
    // "info/NAME.trashinfo" naming its original place.
    static std::filesystem::path putEntry(const std::filesystem::path& trash, const std::string& name,
                                          std::size_t bytes, const std::string& originalPath)
    {
        const std::filesystem::path entry = trash / "files" / name;
        writeFile(entry, bytes);
        writeText(infoOf(entry), "[Trash Info]\nPath=" + percentEncodePath(originalPath)
                                     + "\nDeletionDate=2024-03-04T15:07:42\n");
        return entry;
    }
    static std::filesystem::path infoOf(const std::filesystem::path& entry)
    {
        return entry.parent_path().parent_path() / "info" / (entry.filename().native() + ".trashinfo");
    }

    // The model over this fixture's Trash folders, noting every notice.
    TrashModel::Services services()
    {
        TrashModel::Services services = TrashModel::systemServices();
        const std::filesystem::path home = homeTrash();
        const std::vector<MountEntry>* mounts = &m_mounts;
        services.locations = [home, mounts] { return TrashModel::trashLocations(home, *mounts, ::getuid()); };
        services.cleaner = Cleaner(home);
        services.notify = [this](const QString& title, const QString& body) { notices.emplace_back(title, body); };
        return services;
    }

    std::vector<std::pair<QString, QString>> notices;

private:
    FixtureDir m_dir;
    std::vector<MountEntry> m_mounts;
};

} // namespace dravelyn::test

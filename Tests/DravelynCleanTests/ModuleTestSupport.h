#pragma once
// Helpers of the module-model tests: gates that hold a worker at a point the
// test chooses, a scanner that runs a test's script, recorded services, and
// waiting on the event loop for a condition.

#include "ModuleViewModel.h"
#include "TestSupport.h"
#include "DravelynPlatform/WorkPools.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace dravelyn::test {

// A point a worker stops at until the test opens it. The test can wait
// until the worker has arrived.
class Gate {
public:
    // Worker side: marks the arrival, then waits for open().
    void pass()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(locker, [this] { return m_open; });
    }
    // Test side.
    void waitForArrival()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_changed.wait(locker, [this] { return m_arrived; });
    }
    void open()
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool arrived()
    {
        const std::lock_guard<std::mutex> locker(m_lock);
        return m_arrived;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Waits until no job holds the model any more (every result delivered).
inline bool waitUntilIdle(const std::shared_ptr<ModuleViewModel>& model)
{
    return waitUntil([&] { return model.use_count() == 1; });
}

using ScanScript = std::function<std::vector<CleanableItem>(const ProgressCallback&, const CancellationQuery&)>;

class ScriptedScanner final : public Scanner {
public:
    ScriptedScanner(ModuleKind kind, ScanScript script) : m_kind(kind), m_script(std::move(script)) {}
    ModuleKind kind() const override { return m_kind; }
    std::vector<CleanableItem> scan(
        const ProgressCallback& progress, const CancellationQuery& isCancelled) const override
    {
        return m_script(progress, isCancelled);
    }

private:
    ModuleKind m_kind;
    ScanScript m_script;
};

inline CleanableItem makeItem(const std::filesystem::path& url, qint64 size,
    ScanCategory category = ScanCategory::userCache, bool selected = true,
    std::optional<QString> groupID = std::nullopt, bool keeper = false, std::vector<std::filesystem::path> related = {},
    std::optional<QString> detail = std::nullopt)
{
    return CleanableItem(QUuid::createUuid(), url, size, category, selected, std::move(detail), std::move(groupID),
        keeper, std::move(related));
}

inline ScanProgress report(
    qint64 itemsFound, qint64 blockedFolders = 0, const QString& phase = QStringLiteral("Scanning"))
{
    ScanProgress progress;
    progress.phase = phase;
    progress.itemsFound = itemsFound;
    progress.blockedFolders = blockedFolders;
    return progress;
}

// Services whose every use is recorded. Scanners come from `scripts`, one
// per scan start, in order; the cleaner is `cleaner` (by default one that
// removes nothing).
struct RecordedServices {
    std::mutex lock;
    std::vector<ScanScript> scripts;
    std::size_t scansStarted = 0;
    std::function<QFuture<CleanResult>(std::vector<CleanableItem>, ProgressCallback, CancellationQuery)> cleaner;
    std::vector<std::vector<CleanableItem>> cleanedLists;
    std::vector<std::pair<QString, QString>> notices;
    std::vector<QSet<QString>> dockCalls;
    QSet<QString> running;
    // The files the running programs run or map, sorted.
    std::vector<std::string> filesRun;

    // The services hand `this` to pool jobs (a screen asks for the running
    // programs on the pool): let them end before the recorder goes.
    ~RecordedServices() { waitForWorkPools(); }

    std::vector<QSet<QString>> dockCallsSoFar()
    {
        const std::lock_guard<std::mutex> locker(lock);
        return dockCalls;
    }

    ModuleServices services()
    {
        ModuleServices services;
        services.makeScanner = [this](ModuleKind kind) -> std::shared_ptr<const Scanner> {
            const std::size_t index = scansStarted++;
            if (index >= scripts.size())
                return std::make_shared<ScriptedScanner>(kind, [](const ProgressCallback&, const CancellationQuery&) {
                    return std::vector<CleanableItem>();
                });
            return std::make_shared<ScriptedScanner>(kind, scripts[index]);
        };
        services.clean
            = [this](std::vector<CleanableItem> items, ProgressCallback progress, CancellationQuery isCancelled) {
                  cleanedLists.push_back(items);
                  if (cleaner)
                      return cleaner(std::move(items), std::move(progress), std::move(isCancelled));
                  return QtConcurrent::run([] { return CleanResult(); });
              };
        services.notify = [this](const QString& title, const QString& body) { notices.emplace_back(title, body); };
        services.removeDockEntries = [this](const QSet<QString>& paths) {
            const std::lock_guard<std::mutex> locker(lock);
            dockCalls.push_back(paths);
        };
        services.runningPrograms = [this] {
            const std::lock_guard<std::mutex> locker(lock);
            return RunningPrograms{running, {}, filesRun};
        };
        return services;
    }
};

} // namespace dravelyn::test

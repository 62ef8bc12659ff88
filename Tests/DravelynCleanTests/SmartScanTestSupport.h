#pragma once
// Helpers of the smart-scan tests: scanners scripted per module, a cleaner,
// Trash measurement and optimization runner that are recorded and can be
// held at a gate, and a model wired to them.

#include "ModuleTestSupport.h"
#include "SmartScanView.h"
#include "DravelynPlatform/WorkPools.h"

#include <QThreadPool>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace dravelyn::test {

// Finds nothing.
inline ScanScript emptyScript()
{
    return [](const ProgressCallback&, const CancellationQuery&) { return std::vector<CleanableItem>(); };
}

// Returns `items`.
inline ScanScript returning(std::vector<CleanableItem> items)
{
    return [items](const ProgressCallback&, const CancellationQuery&) { return items; };
}

// Waits at `gate`, then returns `items` (or stops when asked to).
inline ScanScript gated(std::shared_ptr<Gate> gate, std::vector<CleanableItem> items = {})
{
    return [gate, items](const ProgressCallback&, const CancellationQuery& isCancelled) {
        gate->pass();
        throwIfCancelled(isCancelled);
        return items;
    };
}

struct SmartFakes {
    std::mutex lock;
    // The scanner of each module for the next scans; a module without one
    // finds nothing.
    std::map<ModuleKind, ScanScript> scripts;
    std::vector<ModuleKind> scannersMade;
    QSet<QString> running;
    // The Trash's size; a gate, when set, holds the measurement.
    qint64 trashBytes = 0;
    std::shared_ptr<Gate> trashGate;
    // The cleaner: by default one that moves nothing and returns `cleanResult`.
    std::function<QFuture<CleanResult>(std::vector<CleanableItem>, ProgressCallback, CancellationQuery)> cleaner;
    CleanResult cleanResult;
    std::vector<std::vector<CleanableItem>> cleanedLists;
    std::vector<std::pair<QString, QString>> notices;
    // Optimizations: the outcome of each task id (ok when absent), and the
    // order they ran in; a gate, when set, holds every task.
    std::map<QString, PerformanceModel::Outcome> outcomes;
    std::vector<QString> ran;
    std::shared_ptr<Gate> taskGate;
    // Called on the main thread when a task starts (to look at the model).
    std::function<void()> onTaskStart;

    std::vector<QString> ranSoFar()
    {
        const std::lock_guard<std::mutex> locker(lock);
        return ran;
    }

    SmartScanServices services()
    {
        SmartScanServices services;
        services.module.makeScanner = [this](ModuleKind kind) -> std::shared_ptr<const Scanner> {
            scannersMade.push_back(kind);
            const auto found = scripts.find(kind);
            return std::make_shared<ScriptedScanner>(kind, found == scripts.end() ? emptyScript() : found->second);
        };
        services.module.clean = [this](std::vector<CleanableItem> items, ProgressCallback progress,
                                       CancellationQuery isCancelled) {
            cleanedLists.push_back(items);
            if (cleaner)
                return cleaner(std::move(items), std::move(progress), std::move(isCancelled));
            return QtConcurrent::run([result = cleanResult] { return result; });
        };
        services.module.notify = [this](const QString& title, const QString& body) {
            notices.emplace_back(title, body);
        };
        services.module.runningPrograms = [this] {
            const std::lock_guard<std::mutex> locker(lock);
            return RunningPrograms{running, {}, {}};
        };
        services.measureTrash = [this] {
            std::shared_ptr<Gate> gate;
            qint64 bytes = 0;
            {
                const std::lock_guard<std::mutex> locker(lock);
                gate = trashGate;
                bytes = trashBytes;
            }
            if (gate)
                gate->pass();
            return bytes;
        };
        services.runTask = [this](const MaintenanceTask& task, const std::function<bool()>&) {
            std::shared_ptr<Gate> gate;
            PerformanceModel::Outcome outcome = PerformanceModel::Ok{};
            {
                const std::lock_guard<std::mutex> locker(lock);
                ran.push_back(task.id);
                gate = taskGate;
                if (const auto found = outcomes.find(task.id); found != outcomes.end())
                    outcome = found->second;
            }
            if (gate)
                gate->pass();
            return outcome;
        };
        services.optimizationPause = std::chrono::milliseconds(0);
        return services;
    }
};

// The seven tasks as on a computer where each has its program and can run.
inline std::vector<MaintenanceTask> everyTask()
{
    std::vector<MaintenanceTask> tasks = Maintenance::allTasks();
    for (MaintenanceTask& task : tasks)
        task.canRun = true;
    return tasks;
}

// The memory purge and the DNS flush, as on a computer that offers both.
inline std::vector<SmartScanModel::Optimization> bothOptimizations()
{
    return SmartScanModel::optimizationsFrom(everyTask());
}

inline std::shared_ptr<SmartScanModel> makeSmartModel(SmartFakes& fakes,
    std::vector<SmartScanModel::Optimization> optimizations = bothOptimizations())
{
    return SmartScanModel::make(fakes.services(), std::move(optimizations));
}

// Lets every pool job end and every result it posted be delivered.
inline void drainPools()
{
    for (int round = 0; round < 3; ++round) {
        waitForWorkPools();
        shellCommandPool().waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}

// Runs the event loop until a worker has reached the gate (a scan's steps
// start from the main thread, so it must not block).
inline bool arrived(Gate& gate)
{
    return waitUntil([&] { return gate.arrived(); });
}

// Runs a scan to its end.
inline bool scanToResults(SmartScanModel& model)
{
    model.scan();
    return waitUntil([&] { return model.phase().is<SmartScanModel::Phase::Results>(); });
}

} // namespace dravelyn::test

#pragma once
// What the history's store (HistoryStore.cpp) and its journals
// (HistoryStoreJournal.cpp) share: the journal files' names, how one is
// written, and the state a journal keeps of the store that began it. Not for
// other callers.

#include "DravelynCore/Cleaning/HistoryStore.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dravelyn {

namespace historyfiles {

// Journals: "history-journal-<id>.json" says what a run means to do, and
// "history-done-<id>.json" (the same id) what came of it. Each is written
// whole under a ".tmp" name first, held locked by its writer, then renamed.
inline const std::string kOpenPrefix = "history-journal-";
inline const std::string kDonePrefix = "history-done-";
inline const std::string kJournalSuffix = ".json";
inline const std::string kTempSuffix = ".tmp";

// Writes `bytes` as the folder's file `name`, whole and synced, through a
// locked ".tmp" file renamed into place, and syncs the folder. Gives the
// descriptor of the file, still locked (invalid when it failed); `ok` says
// whether it was written.
UniqueFd writeJournalFile(int dirFd, const std::string& name, const QByteArray& bytes, bool& ok);

// The mount points of the mount table, standardized.
std::vector<std::filesystem::path> mountPoints();

} // namespace historyfiles

// What the store's parts share with the journals, which may outlive it.
struct HistoryStore::Shared {
    std::filesystem::path folder;
    std::chrono::milliseconds budget{10000};
    std::chrono::milliseconds lookBudget{2000};
    std::filesystem::path homeTrash;
    std::function<void()> beforeTrashLook;
    std::atomic<Answer> answer{Answer::unknown};
    std::mutex lock;
    std::function<void()> told;

    // What a look at the folder found.
    void note(bool answered)
    {
        const Answer now = answered ? Answer::answers : Answer::silent;
        if (answer.exchange(now) == now)
            return;
        std::function<void()> tell;
        {
            const std::lock_guard<std::mutex> locked(lock);
            tell = told;
        }
        if (tell)
            tell();
    }
    std::string source() const { return "history:" + folder.native(); }
    TrashLookContext lookContext() const
    {
        TrashLookContext context;
        context.homeTrash = homeTrash;
        context.mountPoints = historyfiles::mountPoints();
        context.budget = lookBudget;
        context.beforeLook = beforeTrashLook;
        return context;
    }
};

} // namespace dravelyn

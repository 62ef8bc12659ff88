#pragma once
// A journal of what a clean, a Put Back or an emptying of the Trash means to
// do, written to the history folder before it acts, and of what came of it,
// written once it ended; and the completion of a journal whose run stopped
// before it could say (the program was killed, the machine lost power), from
// what the Trash holds now.
//
// A clean's journal names every path it will move and when it began. Each
// move leaves its own note in the Trash (the entry's .trashinfo names the
// original path and the time), so a clean that never said what it did is
// completed from the entries whose .trashinfo names one of those paths and a
// time from the clean's start on: nothing it did not move is put in, nothing
// it moved is left out. A Put Back's journal names the record and its
// entries: what is still in the Trash stays in the record. An emptying's
// journal names every entry it will delete: what is gone was deleted.
//
// Completing looks into Trash folders, some of them on other volumes: each
// Trash is looked at where a deadline can abandon the look (AbandonableWork).
// What did not answer is left for a later look, never taken as moved or gone.
// Every function is safe on any thread; the looks block.

#include "DravelynCore/Cleaning/History.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace dravelyn {

enum class JournalKind { clean, putBack, emptyTrash };

// What a run means to do, written before it acts.
struct JournalIntent {
    JournalKind kind = JournalKind::clean;
    // The record a clean or an emptying makes, or the one a Put Back changes.
    QUuid id;
    // When the run began (before its first step).
    QDateTime began;
    // The title and key of the record a clean or an emptying makes.
    QString module;
    std::optional<QString> moduleKey;
    // A clean: every path it will move, in order.
    std::vector<std::filesystem::path> originals;
    // A Put Back: the entries it will put back.
    std::vector<TrashedEntry> entries;
    // An emptying: every entry of a Trash it will delete, with its size.
    std::vector<std::filesystem::path> doomed;
    std::vector<qint64> sizes;
};

// What came of a run, written once it ended.
struct JournalOutcome {
    JournalKind kind = JournalKind::clean;
    QUuid id;
    QDateTime began;
    // A clean or an emptying: the records it made (none when it removed
    // nothing).
    std::vector<CleanupRecord> records;
    // A Put Back: the entries still in the Trash (the record keeps them; it
    // goes when there are none).
    std::vector<TrashedEntry> pending;
};

using JournalContent = std::variant<std::monostate, JournalIntent, JournalOutcome>;

// The journal's file form: a JSON object, paths as file URLs.
QByteArray encodeJournal(const JournalIntent& intent);
QByteArray encodeJournal(const JournalOutcome& outcome);
// Nothing (monostate) for anything that is not a whole journal.
JournalContent decodeJournal(const QByteArray& bytes);

// What completing a journal from the Trash needs to know.
struct TrashLookContext {
    // The home Trash ($XDG_DATA_HOME/Trash).
    std::filesystem::path homeTrash;
    // Mount points of this process's view (any file system), for the
    // volumes' Trash folders.
    std::vector<std::filesystem::path> mountPoints;
    // Trash locations some record holds already: never taken in again.
    std::unordered_set<std::string> recorded;
    // How long one look at a Trash may take.
    std::chrono::milliseconds budget{2000};
    // Runs before each look (tests hold it back there).
    std::function<void()> beforeLook;
};

// What completing found: the outcome of what answered, and, when a Trash did
// not answer, what is left to look for there later (another journal).
struct Completion {
    JournalOutcome outcome;
    std::optional<JournalIntent> unanswered;
};

// Completes an open journal from what the Trash holds now. The Trash entries
// left half made by a move that was stopped (a .trashinfo with no entry
// beside it, made since the clean began, naming one of its paths or
// nothing) are removed.
Completion completeFromTrash(const JournalIntent& intent, const TrashLookContext& context);

// The records a clean makes of its result (the one the cleaner's result
// describes, and an emptying record for entries of a Trash it deleted for
// good), as the history shows them; none when it removed nothing.
std::vector<CleanupRecord> recordsOfClean(const QUuid& id, const QDateTime& date, const QString& module,
                                          const std::optional<QString>& moduleKey, qint64 removedItems,
                                          qint64 reclaimedBytes, qint64 deletedFromTrash,
                                          qint64 deletedFromTrashBytes, std::vector<TrashedEntry> entries);

} // namespace dravelyn

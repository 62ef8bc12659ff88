/*
 * Writes, reads and finishes journals for three kinds of Trash work: a clean, a put-back and an
 * emptying of the Trash. A journal is one compact JSON object, either "open" (a JournalIntent,
 * saying what the work means to do) or "done" (a JournalOutcome, giving the history records or the
 * entries still to put back); decodeJournal turns either back into JournalContent.
 * completeFromTrash works out from what the Trash folders now hold how far an open journal's work
 * got. Each Trash folder is read in pieces under a deadline (lookInRounds), so a folder that does
 * not answer leaves its paths in a new intent, Completion::unanswered, instead of holding
 * everything up.
 */
#include "DravelynCore/Cleaning/HistoryJournal.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/AbandonableWork.h"
#include "DravelynPlatform/FileURL.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/SmallFile.h"
#include "DravelynPlatform/Trash.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Member names of a journal object; "journal" holds the format number, which decodeJournal
// requires to be 1.
const QString kJournal = QStringLiteral("journal");
const QString kKind = QStringLiteral("kind");
const QString kState = QStringLiteral("state");
const QString kId = QStringLiteral("id");
const QString kBegan = QStringLiteral("began");
const QString kModule = QStringLiteral("module");
const QString kModuleKey = QStringLiteral("moduleKey");
const QString kOriginals = QStringLiteral("originals");
const QString kEntries = QStringLiteral("entries");
const QString kDoomed = QStringLiteral("doomed");
const QString kSizes = QStringLiteral("sizes");
const QString kRecords = QStringLiteral("records");
const QString kPending = QStringLiteral("pending");
// "open" marks a journal written before its work (an intent), "done" one holding its outcome;
// decodeJournal rejects any other state.
const QString kOpen = QStringLiteral("open");
const QString kDone = QStringLiteral("done");

// The largest .trashinfo read; a real one is a few hundred bytes.
constexpr std::size_t kMaxInfoBytes = 65536;

// Each kind has its own non-empty text, so kindFrom can match it back; the empty text after the
// switch is matched by no kind.
QString kindText(JournalKind kind)
{
    switch (kind) {
    case JournalKind::clean: return QStringLiteral("clean");
    case JournalKind::putBack: return QStringLiteral("putBack");
    case JournalKind::emptyTrash: return QStringLiteral("emptyTrash");
    }
    return QString();
}

// A value that is not a string reads as empty text, which names no kind, so the result is absent.
std::optional<JournalKind> kindFrom(const QJsonValue& value)
{
    const QString text = value.toString();
    for (JournalKind kind : {JournalKind::clean, JournalKind::putBack, JournalKind::emptyTrash})
        if (text == kindText(kind))
            return kind;
    return std::nullopt;
}

// Members shared by both states: the id is written upper case without braces, and the start as
// seconds since the reference date, a double.
QJsonObject head(JournalKind kind, const QString& state, const QUuid& id, const QDateTime& began)
{
    QJsonObject object;
    object.insert(kJournal, 1);
    object.insert(kKind, kindText(kind));
    object.insert(kState, state);
    object.insert(kId, id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(kBegan, secondsSinceReferenceDate(began));
    return object;
}

// Each path as file-URL text; pathsFrom reads such an array back.
QJsonArray urls(const std::vector<fs::path>& paths)
{
    QJsonArray array;
    for (const fs::path& path : paths)
        array.append(fileURLText(path));
    return array;
}

QJsonArray entryArray(const std::vector<TrashedEntry>& entries)
{
    QJsonArray array;
    for (const TrashedEntry& entry : entries)
        array.append(toJson(entry));
    return array;
}

// All or nothing: one element that is not a string, or not a file URL, makes the whole list
// absent.
std::optional<std::vector<fs::path>> pathsFrom(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    std::vector<fs::path> paths;
    const QJsonArray array = value.toArray();
    paths.reserve(std::size_t(array.size()));
    for (const QJsonValue& element : array) {
        std::optional<fs::path> path = element.isString() ? pathFromFileURL(element.toString()) : std::nullopt;
        if (!path)
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

// All or nothing, like pathsFrom: one unreadable entry makes the whole list absent.
std::optional<std::vector<TrashedEntry>> entriesFrom(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    std::vector<TrashedEntry> entries;
    const QJsonArray array = value.toArray();
    entries.reserve(std::size_t(array.size()));
    for (const QJsonValue& element : array) {
        std::optional<TrashedEntry> entry = trashedEntryFromJson(element);
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

QDateTime modifiedAt(const struct stat& st)
{
    // Millisecond precision, with the nanoseconds truncated: tv_sec 100 and tv_nsec 999999999 give
    // 100999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// The mount point holding `path`, by name (the longest mount point it lies in).
fs::path mountOf(const fs::path& path, const std::vector<fs::path>& mountPoints)
{
    // Starts from "/" so a path under no listed mount point counts as on the root; of the mount
    // points holding it, the longest text wins, e.g. /media/disk over /media for /media/disk/a.
    fs::path best("/");
    for (const fs::path& mount : mountPoints)
        if (isSameOrInside(path, mount) && mount.native().size() > best.native().size())
            best = mount;
    return best;
}

// One Trash folder to look into, with the folder its relative paths start from.
struct TrashRoot {
    // root holds the "info" and "files" folders; top is the folder a note's relative original path
    // is resolved against.
    fs::path root;
    fs::path top;
};

// A Trash entry whose .trashinfo names one of a clean's paths.
struct Found {
    // The path as the note names it, the entry's place under "files", the note's date, and the
    // entry's size in bytes.
    fs::path original;
    fs::path trashed;
    QDateTime date;
    qint64 size = 0;
};

// Whether a note of the Trash was made since `began`: its DeletionDate (to
// the second) or the file's own time says so.
bool madeSince(const std::optional<QDateTime>& noted, const struct stat& info, const QDateTime& began)
{
    // A DeletionDate keeps only whole seconds, so a note written at 10:00:00.700 for a clean begun
    // then says 10:00:00; comparing with one second less still counts it.
    const QDateTime from = began.addSecs(-1);
    return (noted && *noted >= from) || modifiedAt(info) >= from;
}

// The names of the notes in a Trash's "info" folder; none when it has none.
std::vector<std::string> notesIn(const TrashRoot& trash)
{
    std::vector<std::string> names;
    // O_NOFOLLOW: an "info" that is a symbolic link gives no notes.
    const int infoFd = ::open((trash.root / "info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = infoFd >= 0 ? ::fdopendir(infoFd) : nullptr;
    // On success fdopendir owns the descriptor and closedir closes it; only when fdopendir fails
    // is it closed here.
    if (!listing) {
        if (infoFd >= 0)
            ::close(infoFd);
        return names;
    }
    static const std::string suffix = ".trashinfo";
    while (const dirent* item = ::readdir(listing)) {
        std::string name = item->d_name;
        // A name that is only ".trashinfo" has no entry name, so it is skipped.
        if (name.size() > suffix.size() && name.ends_with(suffix))
            names.push_back(std::move(name));
    }
    ::closedir(listing);
    return names;
}

// Of the notes `names` of one Trash folder, the entries that a clean begun at
// `began` moved there from the paths `intended`; the notes a stopped move of
// that clean left with no entry beside them go.
std::vector<Found> movedAmong(const TrashRoot& trash, const std::vector<std::string>& names,
                              const std::unordered_set<std::string>& intended, const QDateTime& began,
                              const std::unordered_set<std::string>& recorded)
{
    std::vector<Found> found;
    // Without "info" nothing can be read; without "files" notes are still read, but no entry can
    // be confirmed and no note is removed.
    const UniqueFd info(::open((trash.root / "info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd files(::open((trash.root / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!info.valid())
        return found;
    for (const std::string& name : names) {
        // Drops the 10 characters of ".trashinfo"; each name passed here comes from notesIn, which
        // kept only names longer than that.
        const std::string entryName = name.substr(0, name.size() - 10); // ".trashinfo"
        struct stat noteFacts {};
        // Only regular files are read as notes; a symbolic link named like a note is skipped.
        if (::fstatat(info.get(), name.c_str(), &noteFacts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(noteFacts.st_mode))
            continue;
        const std::optional<std::string> text = readSmallFileAt(info.get(), name, kMaxInfoBytes, FinalLink::refuse);
        // An unreadable or malformed note gives no original; named then stays false.
        const std::optional<fs::path> original = text ? Trash::originalNamedBy(*text, trash.top) : std::nullopt;
        const std::optional<QDateTime> noted = text ? Trash::deletionDateNamedBy(*text) : std::nullopt;
        const bool named = original && intended.contains(original->native());
        struct stat entryFacts {};
        // Checked without following a link, so an entry that is a dangling link still counts as
        // there.
        const bool entryThere =
            files.valid() && ::fstatat(files.get(), entryName.c_str(), &entryFacts, AT_SYMLINK_NOFOLLOW) == 0;
        if (!entryThere) {
            // A move stopped after it reserved its name: its note (empty,
            // or naming one of the clean's paths) has nothing beside it.
            if (files.valid() && (named || !original) && madeSince(noted, noteFacts, began))
                ::unlinkat(info.get(), name.c_str(), 0);
            continue;
        }
        // An entry is this clean's only when its note names one of the clean's paths and was made
        // since the clean began.
        if (!named || !madeSince(noted, noteFacts, began))
            continue;
        const fs::path trashed = trash.root / "files" / entryName;
        // An entry the history already records is not found again, so the same move is never
        // recorded twice.
        if (recorded.contains(trashed.native()))
            continue;
        Found moved;
        moved.original = *original;
        moved.trashed = trashed;
        // Without a DeletionDate the note file's own change time stands in.
        moved.date = noted.value_or(modifiedAt(noteFacts));
        // Size of the entry as it lies in the Trash, with a callback that always returns false.
        moved.size = FileSystemUtils::size(trashed, nullptr, [] { return false; });
        found.push_back(std::move(moved));
    }
    return found;
}

// What one look does with the items [from, to) of its share of the work.
template <typename Item>
using PieceOfLook = std::function<std::vector<Item>(std::size_t look, std::size_t from, std::size_t to)>;

// Runs the looks (each named by its source, with `counts` items to go
// through) in rounds of pieces of at most a few hundred items, the pieces of
// one round side by side under one deadline: a Trash that answers slowly
// (a long one, a loaded machine) takes as many rounds as it needs, and one
// that does not answer costs one wait, its later pieces given up at once.
// What each look gave, in its order; none for a look that did not answer.
// `piece` owns what it reads: an abandoned piece goes on with it.
template <typename Item>
std::vector<std::optional<std::vector<Item>>> lookInRounds(const std::vector<std::string>& sources,
                                                           const std::vector<std::size_t>& counts,
                                                           const PieceOfLook<Item>& piece,
                                                           const TrashLookContext& context)
{
    // Example: counts {600, 10} run pieces [0,256) and [0,10) side by side, then [256,512) of the
    // first, then [512,600); at from 768 no work is left and the results are returned.
    constexpr std::size_t perPiece = 256;
    // Each look starts with an empty list; it becomes absent once one of its pieces misses a
    // deadline, and is then skipped in later rounds.
    std::vector<std::optional<std::vector<Item>>> results(sources.size(), std::vector<Item>());
    for (std::size_t from = 0;; from += perPiece) {
        std::vector<std::string> roundSources;
        std::vector<std::size_t> looks;
        std::vector<std::function<std::vector<Item>()>> works;
        for (std::size_t look = 0; look < sources.size(); ++look) {
            if (!results[look] || from >= counts[look])
                continue;
            roundSources.push_back(sources[look]);
            looks.push_back(look);
            // The work captures the piece function and the beforeLook hook by value, so a work
            // abandoned at the deadline still holds its own copies.
            works.emplace_back([piece, look, from, to = std::min(counts[look], from + perPiece),
                                before = context.beforeLook] {
                if (before)
                    before();
                return piece(look, from, to);
            });
        }
        if (works.empty())
            return results;
        // One deadline per round, the budget counted from now; answers come back in the order of
        // the works.
        std::vector<std::optional<std::vector<Item>>> answers = AbandonableWork::runEach<std::vector<Item>>(
            roundSources, std::move(works), AbandonableWork::Clock::now() + context.budget);
        for (std::size_t k = 0; k < looks.size(); ++k) {
            std::optional<std::vector<Item>>& result = results[looks[k]];
            // A piece that did not answer drops what the look's earlier pieces gave: the whole
            // look counts as unanswered.
            if (!answers[k]) {
                result.reset();
                continue;
            }
            result->insert(result->end(), std::make_move_iterator(answers[k]->begin()),
                           std::make_move_iterator(answers[k]->end()));
        }
    }
}

Completion completeClean(const JournalIntent& intent, const TrashLookContext& context)
{
    Completion completion;
    completion.outcome.kind = intent.kind;
    completion.outcome.id = intent.id;
    completion.outcome.began = intent.began;

    // Kept standardized, and shared, since an abandoned piece may still read them after this
    // function returns.
    auto intended = std::make_shared<std::unordered_set<std::string>>();
    intended->reserve(intent.originals.size());
    for (const fs::path& original : intent.originals)
        intended->insert(standardized(original).native());
    auto recorded = std::make_shared<const std::unordered_set<std::string>>(context.recorded);

    // The home Trash, and the Trash folders of each volume the paths lie on:
    // their notes first, then what each note names.
    auto roots = std::make_shared<std::vector<TrashRoot>>();
    std::vector<std::string> sources;
    std::vector<fs::path> volumeOfLook; // empty for the home Trash
    const fs::path home = standardized(context.homeTrash);
    // The home Trash is always look 0, its relative paths starting from its parent folder.
    roots->push_back(TrashRoot{home, home.parent_path()});
    sources.push_back("trash:" + home.native());
    volumeOfLook.emplace_back();
    const std::string uid = std::to_string(::geteuid());
    std::unordered_set<std::string> volumes;
    for (const std::string& original : *intended) {
        const fs::path mount = mountOf(fs::path(original), context.mountPoints);
        if (!volumes.insert(mount.native()).second)
            continue;
        // Two possible Trash folders per volume, .Trash/UID and .Trash-UID, both named by the
        // volume, so both wait on the same source.
        for (const fs::path& root : {mount / ".Trash" / uid, mount / (".Trash-" + uid)}) {
            roots->push_back(TrashRoot{root, mount});
            sources.push_back("trash:" + mount.native());
            volumeOfLook.push_back(mount);
        }
    }
    // First pass: each look lists its notes, one item of work per look.
    const std::vector<std::optional<std::vector<std::string>>> listed = lookInRounds<std::string>(
        sources, std::vector<std::size_t>(roots->size(), 1),
        [roots](std::size_t look, std::size_t, std::size_t) { return notesIn((*roots)[look]); }, context);
    auto notes = std::make_shared<std::vector<std::vector<std::string>>>();
    std::vector<std::size_t> counts;
    for (const std::optional<std::vector<std::string>>& names : listed) {
        // A look whose listing did not answer counts as having no notes; its empty second pass is
        // made unanswered again below.
        notes->push_back(names.value_or(std::vector<std::string>()));
        counts.push_back(notes->back().size());
    }
    std::vector<std::optional<std::vector<Found>>> answers = lookInRounds<Found>(
        sources, counts,
        [roots, notes, intended, recorded, began = intent.began](std::size_t look, std::size_t from, std::size_t to) {
            const std::vector<std::string>& names = (*notes)[look];
            return movedAmong((*roots)[look],
                              std::vector<std::string>(names.begin() + std::ptrdiff_t(from),
                                                       names.begin() + std::ptrdiff_t(to)),
                              *intended, began, *recorded);
        },
        context);
    // An empty second pass answers at once, so the first pass decides which looks answered.
    for (std::size_t look = 0; look < answers.size(); ++look)
        if (!listed[look])
            answers[look].reset();

    // The newest entry of each path (one clean moves a path once).
    std::map<std::string, Found> moved;
    // answers always has the home look, so this is whether the home Trash answered.
    bool homeAnswered = answers.empty() || answers[0].has_value();
    std::unordered_set<std::string> silentVolumes;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) {
            // A volume with either of its two folders silent counts as silent; the home Trash is
            // judged by homeAnswered.
            if (i > 0)
                silentVolumes.insert(volumeOfLook[i].native());
            continue;
        }
        for (const Found& found : *answers[i]) {
            // When several Trash folders name the same path, the entry with the latest date is
            // kept.
            auto [at, added] = moved.emplace(found.original.native(), found);
            if (!added && found.date > at->second.date)
                at->second = found;
        }
    }

    std::vector<TrashedEntry> entries;
    qint64 bytes = 0;
    // The record is dated by the latest entry it holds, and never before the clean began.
    QDateTime last = intent.began;
    std::vector<fs::path> unanswered;
    for (const fs::path& original : intent.originals) {
        const fs::path path = standardized(original);
        if (const auto at = moved.find(path.native()); at != moved.end()) {
            entries.emplace_back(at->second.original, at->second.trashed);
            bytes = saturatingAdd(bytes, at->second.size);
            last = std::max(last, at->second.date);
            // Erased so a path listed twice in originals is recorded only once.
            moved.erase(at);
            continue;
        }
        // A path not found in a Trash that answered was not moved and is dropped; only one whose
        // Trash did not answer is kept for later.
        if (!homeAnswered || silentVolumes.contains(mountOf(path, context.mountPoints).native()))
            unanswered.push_back(path);
    }
    const qint64 count = qint64(entries.size());
    // No items are deleted from the Trash here, so this gives at most the module's record, and
    // none when nothing was found.
    completion.outcome.records =
        recordsOfClean(intent.id, last, intent.module, intent.moduleKey, count, bytes, 0, 0, std::move(entries));
    if (!unanswered.empty()) {
        JournalIntent rest = intent;
        // What was found is this journal's record; what is left gets one of its own.
        if (!completion.outcome.records.empty())
            rest.id = QUuid::createUuid();
        rest.originals = std::move(unanswered);
        completion.unanswered = std::move(rest);
    }
    return completion;
}

// A put-back stopped between its move and the removal of the entry's note
// leaves the note with nothing beside it: it goes, when it names the place
// the entry is back at.
void removeNoteLeftBehind(const TrashedEntry& entry)
{
    // Example: /mnt/d/.Trash/1000/files/a gives root /mnt/d/.Trash/1000 and top /mnt/d;
    // /mnt/d/.Trash-1000/files/a gives top /mnt/d; for the home Trash top is its parent.
    const fs::path trashed = standardized(entry.trashed);
    const fs::path root = trashed.parent_path().parent_path();
    const fs::path holder = root.parent_path();
    const fs::path top = holder.filename() == ".Trash" ? holder.parent_path() : holder;
    struct stat st {};
    // The note goes only when the entry is surely gone (ENOENT); any other failure leaves it.
    if (::lstat(trashed.c_str(), &st) == 0 || errno != ENOENT)
        return;
    const fs::path note = root / "info" / (trashed.filename().native() + ".trashinfo");
    const std::optional<std::string> text = readSmallFile(note, kMaxInfoBytes, FinalLink::refuse);
    const std::optional<fs::path> named = text ? Trash::originalNamedBy(*text, top) : std::nullopt;
    // Only a note naming the entry's original path is removed, not one reused for another item.
    if (named && *named == standardized(entry.original))
        ::unlink(note.c_str());
}

// Asks `question` of each location (an entry "ROOT/files/NAME" of a Trash),
// the locations of one Trash looked at together (lookInRounds); a location
// whose Trash did not answer in time has no answer. The question owns what it
// reads: an abandoned look goes on with it.
std::vector<std::optional<bool>> askPerTrash(const std::vector<fs::path>& locations,
                                             const std::function<bool(std::size_t)>& question,
                                             const TrashLookContext& context)
{
    // Locations are grouped by their Trash folder, the parent of "files", one look per folder in
    // order of first appearance; members holds each look's location indices.
    std::vector<std::string> sources;
    auto members = std::make_shared<std::vector<std::vector<std::size_t>>>();
    std::map<std::string, std::size_t> looks;
    for (std::size_t i = 0; i < locations.size(); ++i) {
        const std::string trash = standardized(locations[i]).parent_path().parent_path().native();
        auto [at, added] = looks.emplace(trash, sources.size());
        if (added) {
            sources.push_back("trash:" + trash);
            members->emplace_back();
        }
        (*members)[at->second].push_back(i);
    }
    std::vector<std::size_t> counts;
    for (const std::vector<std::size_t>& look : *members)
        counts.push_back(look.size());
    const std::vector<std::optional<std::vector<char>>> answered = lookInRounds<char>(
        sources, counts,
        [members, question](std::size_t look, std::size_t from, std::size_t to) {
            std::vector<char> answers;
            for (std::size_t k = from; k < to; ++k)
                answers.push_back(question((*members)[look][k]) ? 1 : 0);
            return answers;
        },
        context);
    // A location whose Trash did not answer keeps an absent answer.
    std::vector<std::optional<bool>> answers(locations.size());
    for (std::size_t look = 0; look < answered.size(); ++look)
        if (answered[look])
            for (std::size_t k = 0; k < (*members)[look].size() && k < answered[look]->size(); ++k)
                answers[(*members)[look][k]] = (*answered[look])[k] != 0;
    return answers;
}

// Produces no records: its outcome is only the entries still to put back.
Completion completePutBack(const JournalIntent& intent, const TrashLookContext& context)
{
    Completion completion;
    completion.outcome.kind = intent.kind;
    completion.outcome.id = intent.id;
    completion.outcome.began = intent.began;
    // Whether each entry is still to be put back.
    auto entries = std::make_shared<const std::vector<TrashedEntry>>(intent.entries);
    std::vector<fs::path> locations;
    for (const TrashedEntry& entry : intent.entries)
        locations.push_back(entry.trashed);
    const std::vector<std::optional<bool>> pending = askPerTrash(
        locations,
        [entries](std::size_t i) {
            const TrashedEntry& entry = (*entries)[i];
            // Back where it came from, and no longer in the Trash: put back.
            struct stat st {};
            // Something at the original place and no longer held by the Trash means the put-back
            // finished; its leftover note is then cleared.
            const bool back = ::lstat(standardized(entry.original).c_str(), &st) == 0;
            const bool held = Trash::holds(entry.trashed, entry.original);
            if (back && !held)
                removeNoteLeftBehind(entry);
            // Neither back nor held by the Trash still counts as pending.
            return held || !back;
        },
        context);
    // What did not answer stays.
    for (std::size_t i = 0; i < intent.entries.size(); ++i)
        if (pending[i].value_or(true))
            completion.outcome.pending.push_back(intent.entries[i]);
    return completion;
}

Completion completeEmptying(const JournalIntent& intent, const TrashLookContext& context)
{
    Completion completion;
    completion.outcome.kind = intent.kind;
    completion.outcome.id = intent.id;
    completion.outcome.began = intent.began;
    // Whether each entry is gone.
    auto doomed = std::make_shared<const std::vector<fs::path>>(intent.doomed);
    const std::vector<std::optional<bool>> gone = askPerTrash(
        intent.doomed,
        [doomed](std::size_t i) {
            const fs::path& entry = (*doomed)[i];
            struct stat st {};
            // Gone only when lstat fails with ENOENT; any other failure counts as not gone.
            if (::lstat(entry.c_str(), &st) == 0 || errno != ENOENT)
                return false;
            // Deleted; a stop right after that may have left its note.
            ::unlink((entry.parent_path().parent_path() / "info" / (entry.filename().native() + ".trashinfo")).c_str());
            return true;
        },
        context);
    qint64 deleted = 0;
    qint64 bytes = 0;
    JournalIntent rest = intent;
    // The rest always gets a new id, since this journal's id goes to the record of what was
    // deleted.
    rest.id = QUuid::createUuid();
    rest.doomed.clear();
    rest.sizes.clear();
    for (std::size_t i = 0; i < intent.doomed.size(); ++i) {
        // A sizes list shorter than doomed gives 0 bytes for the entries it lacks.
        const qint64 size = i < intent.sizes.size() ? intent.sizes[i] : 0;
        // Unanswered entries are carried over with their sizes; an entry that answered still there
        // is neither counted nor carried.
        if (!gone[i]) {
            rest.doomed.push_back(intent.doomed[i]);
            rest.sizes.push_back(size);
        } else if (*gone[i]) {
            ++deleted;
            bytes = saturatingAdd(bytes, size);
        }
    }
    // The record keeps the journal's id and start date, with no entries to put back.
    if (deleted >= 1)
        completion.outcome.records.emplace_back(intent.id, intent.began, intent.module, intent.moduleKey, deleted,
                                                bytes, TrashedEntries());
    if (!rest.doomed.empty())
        completion.unanswered = std::move(rest);
    return completion;
}

} // namespace

QByteArray encodeJournal(const JournalIntent& intent)
{
    // Written compact, on one line; moduleKey only when present; each kind writes only its own
    // list.
    QJsonObject object = head(intent.kind, kOpen, intent.id, intent.began);
    object.insert(kModule, intent.module);
    if (intent.moduleKey)
        object.insert(kModuleKey, *intent.moduleKey);
    switch (intent.kind) {
    case JournalKind::clean: object.insert(kOriginals, urls(intent.originals)); break;
    case JournalKind::putBack: object.insert(kEntries, entryArray(intent.entries)); break;
    case JournalKind::emptyTrash: {
        object.insert(kDoomed, urls(intent.doomed));
        QJsonArray sizes;
        // Sizes go as a list parallel to doomed; decodeJournal requires the same length.
        for (qint64 size : intent.sizes)
            sizes.append(size);
        object.insert(kSizes, sizes);
        break;
    }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray encodeJournal(const JournalOutcome& outcome)
{
    // A put-back stores its pending entries; the other kinds store their records.
    QJsonObject object = head(outcome.kind, kDone, outcome.id, outcome.began);
    if (outcome.kind == JournalKind::putBack) {
        object.insert(kPending, entryArray(outcome.pending));
    } else {
        QJsonArray records;
        for (const CleanupRecord& record : outcome.records)
            records.append(toJson(record));
        object.insert(kRecords, records);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

JournalContent decodeJournal(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Any failure returns {}, the default JournalContent.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    if (object.value(kJournal).toInt(0) != 1)
        return {};
    const std::optional<JournalKind> kind = kindFrom(object.value(kKind));
    const QJsonValue idValue = object.value(kId);
    // A non-string or unparsable id gives a null QUuid, which is rejected below.
    const QUuid id = idValue.isString() ? QUuid::fromString(idValue.toString()) : QUuid();
    const QJsonValue began = object.value(kBegan);
    // The start must be a finite number of seconds.
    if (!kind || id.isNull() || !began.isDouble() || !std::isfinite(began.toDouble()))
        return {};
    const QString state = object.value(kState).toString();
    if (state == kOpen) {
        JournalIntent intent;
        intent.kind = *kind;
        intent.id = id;
        intent.began = dateFromReferenceSeconds(began.toDouble());
        const QJsonValue module = object.value(kModule);
        if (!module.isString())
            return {};
        intent.module = module.toString();
        // A moduleKey that is not a string is read as absent.
        if (const QJsonValue key = object.value(kModuleKey); key.isString())
            intent.moduleKey = key.toString();
        switch (*kind) {
        case JournalKind::clean: {
            std::optional<std::vector<fs::path>> originals = pathsFrom(object.value(kOriginals));
            if (!originals)
                return {};
            intent.originals = std::move(*originals);
            break;
        }
        case JournalKind::putBack: {
            std::optional<std::vector<TrashedEntry>> entries = entriesFrom(object.value(kEntries));
            if (!entries)
                return {};
            intent.entries = std::move(*entries);
            break;
        }
        case JournalKind::emptyTrash: {
            std::optional<std::vector<fs::path>> doomed = pathsFrom(object.value(kDoomed));
            const QJsonValue sizes = object.value(kSizes);
            // Sizes must be an array exactly as long as doomed.
            if (!doomed || !sizes.isArray() || sizes.toArray().size() != qsizetype(doomed->size()))
                return {};
            for (const QJsonValue& size : sizes.toArray()) {
                if (!size.isDouble())
                    return {};
                // Sizes a journal can hold whole: no disk holds more.
                intent.sizes.push_back(std::clamp<qint64>(size.toInteger(0), 0, qint64(1) << 53));
            }
            intent.doomed = std::move(*doomed);
            break;
        }
        }
        return intent;
    }
    // Neither "open" nor "done": rejected.
    if (state != kDone)
        return {};
    JournalOutcome outcome;
    outcome.kind = *kind;
    outcome.id = id;
    outcome.began = dateFromReferenceSeconds(began.toDouble());
    if (*kind == JournalKind::putBack) {
        std::optional<std::vector<TrashedEntry>> pending = entriesFrom(object.value(kPending));
        if (!pending)
            return {};
        outcome.pending = std::move(*pending);
        return outcome;
    }
    const QJsonValue records = object.value(kRecords);
    if (!records.isArray())
        return {};
    // One unreadable record rejects the whole journal.
    for (const QJsonValue& value : records.toArray()) {
        std::optional<CleanupRecord> record = cleanupRecordFromJson(value);
        if (!record)
            return {};
        outcome.records.push_back(std::move(*record));
    }
    return outcome;
}

Completion completeFromTrash(const JournalIntent& intent, const TrashLookContext& context)
{
    switch (intent.kind) {
    case JournalKind::clean: return completeClean(intent, context);
    case JournalKind::putBack: return completePutBack(intent, context);
    case JournalKind::emptyTrash: return completeEmptying(intent, context);
    }
    // Reached only by a value outside JournalKind's three kinds.
    return {};
}

std::vector<CleanupRecord> recordsOfClean(const QUuid& id, const QDateTime& date, const QString& module,
                                          const std::optional<QString>& moduleKey, qint64 removedItems,
                                          qint64 reclaimedBytes, qint64 deletedFromTrash,
                                          qint64 deletedFromTrashBytes, std::vector<TrashedEntry> entries)
{
    std::vector<CleanupRecord> records;
    // Nothing removed gives no record at all.
    if (removedItems < 1)
        return records;
    // Entries of the Trash a clean deleted for good are recorded as emptying
    // the Trash records them: nothing to put back.
    const qint64 fromTrash = std::clamp<qint64>(deletedFromTrash, 0, removedItems);
    const qint64 fromTrashBytes = std::min(deletedFromTrashBytes, reclaimedBytes);
    // When every removed item came from the Trash only the emptyTrash record is made and the
    // entries are dropped.
    if (fromTrash >= 1)
        records.emplace_back(QUuid::createUuid(), date, S::trashHistoryLabel(), CleanupRecord::emptyTrashKey(),
                             fromTrash, fromTrashBytes, TrashedEntries());
    if (removedItems - fromTrash >= 1)
        records.emplace_back(id, date, module, moduleKey, removedItems - fromTrash, reclaimedBytes - fromTrashBytes,
                             TrashedEntries(std::move(entries)));
    return records;
}

} // namespace dravelyn

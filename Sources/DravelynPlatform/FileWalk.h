#pragma once
// Listing folders and reading file facts, without ever following a symbolic
// link: the one place that says what "hidden" and "package" mean.
//
// Folders are opened with openat/fdopendir/readdir and entries examined with
// fstatat(AT_SYMLINK_NOFOLLOW) relative to the open folder; the entry type
// from readdir spares a stat wherever the facts are not needed. Each listing
// holds one folder open and closes it before returning, so a walk keeps at
// most one folder open per thread. A refusal is EACCES or EPERM.

#include <QDateTime>
#include <QtGlobal>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <cerrno>
#include <time.h>

class QThreadPool;

namespace dravelyn {

class TaskGroup;

enum class FileKind { regular, directory, symlink, other };

struct FileFacts {
    FileKind kind = FileKind::other;
    qint64 allocatedSize = 0; // st_blocks * 512, at most the largest qint64
    qint64 logicalSize = 0; // st_size
    // Content modification and access, ms since the epoch (UTC); absent when
    // the file system holds a time that milliseconds cannot express.
    std::optional<qint64> modifiedMSecs;
    std::optional<qint64> accessedMSecs;
    // The file's identity: two paths with the same pair name one file.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 1; // names the file has (hard links)
};

// A file time in milliseconds since the epoch; absent when it does not fit
// in 64 bits (tmpfs and btrfs store seconds up to the 64-bit limit).
std::optional<qint64> millisecondsSinceEpoch(const struct timespec& time);

// A file time as a date (UTC); absent when there is none or a date cannot
// hold it, rather than one that wrapped around to look ancient.
std::optional<QDateTime> fileDate(const std::optional<qint64>& msecs);

// Hidden: the name begins with ".".
bool isHiddenName(std::string_view name);

// A package name: its extension (after the last ".", any letter case) is one
// of the bundle extensions (app, bundle, framework, plugin, kext, …). Only a
// folder with such a name is a package.
bool isPackageName(std::string_view name);

// Opens the folder itself for reading entries by name (*at calls); a link in
// its place is not followed. -1 (errno set) when it cannot be opened.
int openFolder(const std::filesystem::path& folder);

// True when the error number is a refusal (EACCES or EPERM).
bool isRefusalError(int error);

// The item's own facts (a final symbolic link is not followed); absent when
// it cannot be examined.
std::optional<FileFacts> readFileFacts(const std::filesystem::path& path);

struct DirectoryEntry {
    std::string name; // raw bytes
    FileKind kind = FileKind::other;
    // Filled for regular files when the listing was asked for facts.
    std::optional<FileFacts> facts;
};

struct ListingOptions {
    bool includeHidden = true;
    bool readFileFacts = false; // stat every regular file
    // When set, a folder that is the root of a mount, or lies on another
    // device than this one, is not listed (error EXDEV).
    std::optional<std::uint64_t> withinDevice = std::nullopt;
    // Fill in the folder's device and inode (always read when withinDevice
    // is set); a walk that never compares folders leaves them 0.
    bool readIdentity = true;
};

struct DirectoryListing {
    int error = 0; // errno of the open or of a read; 0 on success
    std::vector<DirectoryEntry> entries; // in the order the system lists them
    // The folder's own identity, read from the folder opened (0 when it
    // could not be opened).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool isRefused() const { return isRefusalError(error); }
    // A network-like mount, never listed (EREMOTE; MountTable.h).
    bool isLeftOut() const { return error == EREMOTE; }
};

// One level of a folder. The folder itself must not be a symbolic link.
// Entries that vanish or cannot be examined are left out. The mount point of
// a network-like file system (MountTable::isNetworkMountPoint) is never
// opened: its listing fails with EREMOTE at once.
DirectoryListing listDirectory(const std::filesystem::path& folder, ListingOptions options = {});

// A listing whose storage is kept from one folder to the next: the entries
// sit in one array and their names side by side in another (each followed
// by a NUL), and both keep their capacity when the listing is emptied. A
// walk that lists folder after folder on one thread then neither allocates
// nor frees anything for its listings; freeing them would make the
// allocator give the pages back to the system and take them again for the
// next folder.
class ReusableListing {
public:
    // The bytes of directory records read from the system at a time.
    static constexpr std::size_t kRecordBytes = 32 * 1024;

    int error = 0; // as DirectoryListing's
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool isRefused() const { return isRefusalError(error); }
    bool isLeftOut() const { return error == EREMOTE; }
    std::size_t size() const { return m_entries.size(); }
    // The raw name; name(i).data() is NUL-terminated.
    std::string_view name(std::size_t i) const
    {
        return std::string_view(m_names.data() + m_entries[i].nameStart, m_entries[i].nameLength);
    }
    FileKind kind(std::size_t i) const { return m_entries[i].kind; }
    // Filled for regular files when the listing was asked for facts, else null.
    const FileFacts* facts(std::size_t i) const { return m_entries[i].hasFacts ? &m_entries[i].facts : nullptr; }

    // Empties the listing; its storage stays.
    void clear();
    // The bytes its storage holds.
    std::size_t heldBytes() const
    {
        return m_entries.capacity() * sizeof(Entry) + m_names.capacity() + (m_records ? kRecordBytes : 0);
    }

private:
    struct Entry {
        std::uint32_t nameStart = 0;
        std::uint16_t nameLength = 0; // a name is at most 255 bytes
        FileKind kind = FileKind::other;
        bool hasFacts = false;
        FileFacts facts;
    };
    std::vector<Entry> m_entries;
    std::vector<char> m_names;
    std::unique_ptr<char[]> m_records; // what the system hands over, before it is sorted out

    friend void listDirectory(const std::filesystem::path& folder, ListingOptions options, ReusableListing& into);
};

// listDirectory into `into`, which is emptied first; its storage is reused.
void listDirectory(const std::filesystem::path& folder, ListingOptions options, ReusableListing& into);

// The calling thread's own ReusableListing, lent for the lifetime of this
// object: the pool threads of a walk list folder after folder in storage
// that stays at its size. A thread that asks again while it holds its
// listing (a walk inside a walk) gets one of its own for that scope. Storage
// grown beyond kKeptBytes by a huge folder is let go when it is handed back.
class ThreadListing {
public:
    static constexpr std::size_t kKeptBytes = std::size_t(1) << 20;

    ThreadListing();
    ~ThreadListing();
    ThreadListing(const ThreadListing&) = delete;
    ThreadListing& operator=(const ThreadListing&) = delete;

    ReusableListing& operator*() { return *m_listing; }
    ReusableListing* operator->() { return m_listing; }

private:
    ReusableListing* m_listing = nullptr;
    std::unique_ptr<ReusableListing> m_own;
};

// What the walks of one scan have met, by identity, so that a folder
// reached twice (a searched folder inside another, a bind mount, a mount
// that loops back) is listed once and a file with several names is visited
// once. Safe to share between threads.
class WalkMemory {
public:
    // True the first time the folder with this identity is offered.
    bool firstFolder(std::uint64_t device, std::uint64_t inode);
    // True the first time this file is offered; a file with one name (the
    // most) is only remembered through its folder.
    bool firstFile(const FileFacts& facts);

private:
    std::mutex m_lock;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_folders;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_files;
};

struct WalkOptions {
    bool includeHidden = true; // else hidden entries are neither visited nor entered
    bool descendIntoPackages = true; // else packages are not entered
    // Else the walk does not enter another file system mounted below the
    // root (a bind mount or a mirror of a folder is another mount too); the
    // root itself may be on any.
    bool crossMounts = true;
    // Shared by the walks of one scan (sequential walks only): repeated
    // folders and files are left out.
    WalkMemory* memory = nullptr;
};

// Depth-first walk below root in listing order, on the calling thread: visit
// is called for every regular file, and onRefused for every folder (root
// included) that could not be listed because of a refusal, or that is a
// network-like mount left out (never entered), at the point where the walk
// meets it. isCancelled is asked before every entry; true ends the
// walk at once. Empty functions are allowed.
void walkRegularFiles(const std::filesystem::path& root, WalkOptions options,
                      const std::function<bool()>& isCancelled,
                      const std::function<void(const std::filesystem::path&, const FileFacts&)>& visit,
                      const std::function<void(const std::filesystem::path&)>& onRefused);

// The walk of walkRegularFiles with the folders listed (and their files
// examined) as tasks on `pool` (the global pool when null): visit and
// onRefused are called on the calling thread, for the same files and folders
// and in the same order as walkRegularFiles calls them, once the whole tree
// has been listed. A visit gets the folder and the entry's name rather than
// a joined path, for callers that keep many paths. isCancelled is asked
// before every folder and every entry, also from pool threads; once it has
// answered true no further call is made. The calling thread takes part in
// the listing.
using FolderEntryVisit =
    std::function<void(const std::filesystem::path& folder, std::string_view name, const FileFacts& facts)>;
void walkRegularFilesInParallel(const std::filesystem::path& root, WalkOptions options,
                                const std::function<bool()>& isCancelled, const FolderEntryVisit& visit,
                                const std::function<void(const std::filesystem::path&)>& onRefused,
                                QThreadPool* pool = nullptr);

// The total allocated size of the regular files below root and the refused
// folders (network-like mounts left out among them) in the order a
// walkRegularFiles of the same tree meets them.
struct TreeSize {
    qint64 bytes = 0;
    std::vector<std::filesystem::path> refused;
};

// Measures a tree as tasks of a TaskGroup, one per folder. start() queues the
// work; result() is valid once the group's wait() has returned. The object
// must outlive that wait(). isCancelled may be called from several threads
// at once; true stops the walk, and the bytes counted so far remain.
class TreeMeasurement {
public:
    TreeMeasurement() = default;
    TreeMeasurement(const TreeMeasurement&) = delete;
    TreeMeasurement& operator=(const TreeMeasurement&) = delete;
    ~TreeMeasurement();

    void start(TaskGroup& group, const std::filesystem::path& root, WalkOptions options,
               std::function<bool()> isCancelled);
    TreeSize result() const;

private:
    struct State;
    std::shared_ptr<State> m_state;

    friend void measureTreeThen(TaskGroup& group, const std::filesystem::path& root, WalkOptions options,
                                std::function<bool()> isCancelled, std::function<void(qint64 bytes)> done);
};

// The same measurement, owned by its own tasks: `done` receives the total
// allocated bytes exactly once, inside the group, on the thread that counts
// the last folder (nothing of the walk is kept after that). For callers that
// act on each total as soon as it is known instead of after the group's
// wait(). Refused folders are not collected. isCancelled as above; `done`
// still runs after a Stop, with what was counted.
void measureTreeThen(TaskGroup& group, const std::filesystem::path& root, WalkOptions options,
                     std::function<bool()> isCancelled, std::function<void(qint64 bytes)> done);

// The same measurement spread over `pool` (the global pool when null),
// blocking until done. The calling thread takes part in the work.
TreeSize measureTree(const std::filesystem::path& root, WalkOptions options,
                     const std::function<bool()>& isCancelled, QThreadPool* pool = nullptr);

} // namespace dravelyn

#include "DravelynPlatform/FileWalk.h"

#include "DravelynPlatform/MountTable.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/TaskGroup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Folder extensions that make a folder a package (an application, a plug-in,
// a document stored as a folder, …). Compared without regard to letter case.
constexpr std::array<std::string_view, 22> kPackageExtensions = {
    "app",     "appex",         "bundle",     "component",   "framework",    "kext",
    "mdimporter", "mpkg",       "photoslibrary", "pkg",      "playground",   "plugin",
    "prefpane", "qlgenerator",  "rtfd",       "saver",       "sparsebundle", "xcarchive",
    "xcodeproj", "xcworkspace", "xpc",        "docarchive",
};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

FileFacts factsFrom(const struct stat& st)
{
    FileFacts facts;
    if (S_ISREG(st.st_mode))
        facts.kind = FileKind::regular;
    else if (S_ISDIR(st.st_mode))
        facts.kind = FileKind::directory;
    else if (S_ISLNK(st.st_mode))
        facts.kind = FileKind::symlink;
    else
        facts.kind = FileKind::other;
    facts.allocatedSize = std::max<qint64>(saturatingMultiply(qint64(st.st_blocks), 512), 0);
    facts.logicalSize = qint64(st.st_size);
    facts.modifiedMSecs = millisecondsSinceEpoch(st.st_mtim);
    facts.accessedMSecs = millisecondsSinceEpoch(st.st_atim);
    facts.device = std::uint64_t(st.st_dev);
    facts.inode = std::uint64_t(st.st_ino);
    facts.linkCount = std::uint64_t(st.st_nlink);
    return facts;
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool entersFolder(FileKind kind, std::string_view name, const WalkOptions& options)
{
    return kind == FileKind::directory && (options.descendIntoPackages || !isPackageName(name));
}

bool entersFolder(const DirectoryEntry& entry, const WalkOptions& options)
{
    return entersFolder(entry.kind, entry.name, options);
}

bool asked(const std::function<bool()>& isCancelled)
{
    return isCancelled && isCancelled();
}

// The listing of a folder the walk enters: below the root, another mount
// is left alone unless the walk crosses mounts.
ListingOptions walkListing(const WalkOptions& options, std::optional<std::uint64_t> rootDevice)
{
    ListingOptions listing{options.includeHidden, true, std::nullopt};
    if (!options.crossMounts)
        listing.withinDevice = rootDevice;
    return listing;
}

struct SequentialWalk {
    const WalkOptions& options;
    const std::function<bool()>& isCancelled;
    const std::function<void(const fs::path&, const FileFacts&)>& visit;
    const std::function<void(const fs::path&)>& onRefused;
    std::optional<std::uint64_t> rootDevice;

    // Returns false when the walk was cancelled.
    bool walk(const fs::path& folder)
    {
        DirectoryListing listing = listDirectory(folder, walkListing(options, rootDevice));
        if (!rootDevice)
            rootDevice = listing.device;
        if ((listing.isRefused() || listing.isLeftOut()) && onRefused)
            onRefused(folder);
        if (options.memory && listing.error == 0 && !options.memory->firstFolder(listing.device, listing.inode))
            return true;
        for (const DirectoryEntry& entry : listing.entries) {
            if (asked(isCancelled))
                return false;
            if (entry.kind == FileKind::regular) {
                if (entry.facts && visit && (!options.memory || options.memory->firstFile(*entry.facts)))
                    visit(folder / entry.name, *entry.facts);
            } else if (entersFolder(entry, options)) {
                if (!walk(folder / entry.name))
                    return false;
            }
        }
        return true;
    }
};

} // namespace

std::optional<qint64> millisecondsSinceEpoch(const struct timespec& time)
{
    qint64 msecs = 0;
    if (__builtin_mul_overflow(qint64(time.tv_sec), qint64(1000), &msecs)
        || __builtin_add_overflow(msecs, qint64(time.tv_nsec) / 1000000, &msecs))
        return std::nullopt;
    return msecs;
}

std::optional<QDateTime> fileDate(const std::optional<qint64>& msecs)
{
    if (!msecs)
        return std::nullopt;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

bool isHiddenName(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

bool isPackageName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return false;
    const std::string_view extension = name.substr(dot + 1);
    return std::any_of(kPackageExtensions.begin(), kPackageExtensions.end(),
                       [&](std::string_view known) { return equalsIgnoringCase(known, extension); });
}

int openFolder(const fs::path& folder)
{
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRefusalError(int error)
{
    return error == EACCES || error == EPERM;
}

std::optional<FileFacts> readFileFacts(const fs::path& path)
{
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return factsFrom(st);
}

namespace {

// Lists a folder, handing each entry kept to add(name, length, kind, facts)
// in the order the system lists them (facts null unless read). Returns the
// errno of the open or of a read (0 on success) and fills in the folder's
// identity when asked. `records` holds the system's raw directory records
// (made on first use; left uninitialised): a walk keeps it from folder to
// folder.
template <typename Add>
int readFolder(const fs::path& folder, const ListingOptions& options, std::uint64_t& device, std::uint64_t& inode,
               std::unique_ptr<char[]>& records, Add&& add)
{
    if (folder.empty())
        return ENOENT;
    // A network-like mount is never entered: one whose server went away
    // holds every look at it for as long as it stays away, and a root that
    // answered a moment ago (or from a cache) says nothing of the folders
    // below it.
    if (MountTable::isNetworkMountPoint(folder))
        return EREMOTE;
    // Another file system mounted here is opened only once its root has
    // answered: one whose server went away would hold the walk for ever.
    if (MountTable::isMountPoint(folder)) {
        if (options.withinDevice)
            return EXDEV;
        if (!MountTable::answers(folder))
            return ETIMEDOUT;
    }
    const int fd = openFolder(folder);
    if (fd < 0)
        return errno;
    if (options.readIdentity || options.withinDevice) {
        struct statx self {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &self) == 0) {
            device = std::uint64_t(makedev(self.stx_dev_major, self.stx_dev_minor));
            inode = std::uint64_t(self.stx_ino);
            const bool mountRoot = (self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                && (self.stx_attributes & STATX_ATTR_MOUNT_ROOT);
            if (options.withinDevice && (mountRoot || device != *options.withinDevice)) {
                ::close(fd);
                return EXDEV;
            }
        } else if (options.withinDevice) {
            // Where it cannot be told, the folder counts as another mount.
            const int error = errno;
            ::close(fd);
            return error;
        }
    }
    // The records are read straight from the descriptor: a DIR stream would
    // cost a buffer of its own and two more calls for every folder.
    if (!records)
        records.reset(new char[ReusableListing::kRecordBytes]);
    int error = 0;
    for (;;) {
        const ssize_t got = ::getdents64(fd, records.get(), ReusableListing::kRecordBytes);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        for (std::size_t at = 0; at < std::size_t(got);) {
            const auto* found = reinterpret_cast<const struct dirent64*>(records.get() + at);
            if (found->d_reclen == 0)
                break;
            at += found->d_reclen;
            const char* name = found->d_name;
            if (isDotOrDotDot(name) || (!options.includeHidden && name[0] == '.'))
                continue;
            FileKind kind = FileKind::other;
            bool needsStat = false;
            switch (found->d_type) {
            case DT_REG:
                kind = FileKind::regular;
                needsStat = options.readFileFacts;
                break;
            case DT_DIR:
                kind = FileKind::directory;
                break;
            case DT_LNK:
                kind = FileKind::symlink;
                break;
            case DT_UNKNOWN:
                needsStat = true;
                break;
            default:
                kind = FileKind::other;
                break;
            }
            const std::size_t length = std::strlen(name);
            // A listing that gives no types would have a share mounted here
            // looked at through its root: it is a folder, and the walk
            // leaves it out when it comes to open it.
            if (needsStat && found->d_type == DT_UNKNOWN
                && MountTable::isNetworkMountPoint(folder / std::string_view(name, length))) {
                add(name, length, FileKind::directory, static_cast<const FileFacts*>(nullptr));
                continue;
            }
            if (needsStat) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // vanished or unreadable: left out
                const FileFacts facts = factsFrom(st);
                const bool keepFacts = facts.kind == FileKind::regular && options.readFileFacts;
                add(name, length, facts.kind, keepFacts ? &facts : nullptr);
            } else {
                add(name, length, kind, static_cast<const FileFacts*>(nullptr));
            }
        }
    }
    ::close(fd);
    return error;
}

} // namespace

DirectoryListing listDirectory(const fs::path& folder, ListingOptions options)
{
    DirectoryListing listing;
    std::unique_ptr<char[]> records;
    listing.error = readFolder(folder, options, listing.device, listing.inode, records,
                               [&](const char* name, std::size_t length, FileKind kind, const FileFacts* facts) {
                                   DirectoryEntry& entry = listing.entries.emplace_back();
                                   entry.name.assign(name, length);
                                   entry.kind = kind;
                                   if (facts)
                                       entry.facts = *facts;
                               });
    return listing;
}

void ReusableListing::clear()
{
    error = 0;
    device = 0;
    inode = 0;
    m_entries.clear();
    m_names.clear();
}

void listDirectory(const fs::path& folder, ListingOptions options, ReusableListing& into)
{
    into.clear();
    into.error = readFolder(folder, options, into.device, into.inode, into.m_records,
                            [&](const char* name, std::size_t length, FileKind kind, const FileFacts* facts) {
                                ReusableListing::Entry& entry = into.m_entries.emplace_back();
                                entry.nameStart = std::uint32_t(into.m_names.size());
                                entry.nameLength = std::uint16_t(length);
                                entry.kind = kind;
                                entry.hasFacts = facts != nullptr;
                                if (facts)
                                    entry.facts = *facts;
                                into.m_names.insert(into.m_names.end(), name, name + length + 1);
                            });
}

namespace {

// Each thread's listing, and whether a ThreadListing holds it.
struct ThreadListingSlot {
    ReusableListing listing;
    bool lent = false;
};

ThreadListingSlot& threadListingSlot()
{
    thread_local ThreadListingSlot slot;
    return slot;
}

} // namespace

ThreadListing::ThreadListing()
{
    ThreadListingSlot& slot = threadListingSlot();
    if (slot.lent) {
        m_own = std::make_unique<ReusableListing>();
        m_listing = m_own.get();
    } else {
        slot.lent = true;
        m_listing = &slot.listing;
    }
}

ThreadListing::~ThreadListing()
{
    if (m_own)
        return;
    ThreadListingSlot& slot = threadListingSlot();
    slot.lent = false;
    // A huge folder's storage is not kept for the rest of the thread's life.
    if (slot.listing.heldBytes() > kKeptBytes)
        slot.listing = ReusableListing();
}

void walkRegularFiles(const fs::path& root, WalkOptions options, const std::function<bool()>& isCancelled,
                      const std::function<void(const fs::path&, const FileFacts&)>& visit,
                      const std::function<void(const fs::path&)>& onRefused)
{
    if (asked(isCancelled))
        return;
    SequentialWalk{options, isCancelled, visit, onRefused, std::nullopt}.walk(root);
}

bool WalkMemory::firstFolder(std::uint64_t device, std::uint64_t inode)
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_folders.emplace(device, inode).second;
}

bool WalkMemory::firstFile(const FileFacts& facts)
{
    if (facts.linkCount <= 1)
        return true;
    std::lock_guard<std::mutex> held(m_lock);
    return m_files.emplace(facts.device, facts.inode).second;
}

// ---------------------------------------------------------------------------

namespace {

// The memory of the packed listings of one walk, in large blocks taken from
// the system and given back whole when the walk ends. The listings are made
// on the pool threads: in their own allocators (one arena per thread, whose
// pages only that thread reuses) the whole tree would leave each arena at
// its high-water mark, its free space handed out again scattered for the
// rest of the scan. Thread-safe.
class ListingBlocks {
public:
    ListingBlocks() = default;
    ListingBlocks(const ListingBlocks&) = delete;
    ListingBlocks& operator=(const ListingBlocks&) = delete;
    ~ListingBlocks()
    {
        for (const auto& [block, size] : m_blocks)
            ::munmap(block, size);
    }

    // `bytes` of space aligned for any of the listings' fields; throws
    // std::bad_alloc when the system has none.
    char* take(std::size_t bytes)
    {
        bytes = (bytes + 7) & ~std::size_t(7);
        std::lock_guard<std::mutex> held(m_lock);
        if (m_blocks.empty() || m_used + bytes > m_blocks.back().second) {
            const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
            const std::size_t size = std::max(kBlock, (bytes + page - 1) / page * page);
            void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
            m_blocks.emplace_back(static_cast<char*>(block), size);
            m_used = 0;
        }
        char* at = m_blocks.back().first + m_used;
        m_used += bytes;
        return at;
    }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;

    std::mutex m_lock;
    std::vector<std::pair<char*, std::size_t>> m_blocks;
    std::size_t m_used = 0;
};

// A folder's listing as the replay reads it, packed: a whole tree is held
// until it is replayed, and a DirectoryEntry (a string, a kind and the
// optional facts) costs about twice what the replay needs. Only the regular
// files with facts are kept, their records and then their names side by side
// in one piece of the walk's blocks; each records how many of the folder's
// entered folders come before it.
class PackedListing {
public:
    // Keeps the files of `listing`; `entered(i)` says whether the walk
    // enters the folder entry i (called in listing order).
    template <typename Entered>
    void pack(const ReusableListing& listing, ListingBlocks& blocks, Entered&& entered)
    {
        std::size_t count = 0;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.kind(i) == FileKind::regular && listing.facts(i)) {
                ++count;
                bytes += listing.name(i).size();
            }
        }
        File* files = nullptr;
        char* names = nullptr;
        if (count > 0) {
            char* piece = blocks.take(count * sizeof(File) + bytes);
            files = reinterpret_cast<File*>(piece);
            names = piece + count * sizeof(File);
        }
        std::size_t file = 0;
        std::uint32_t nameStart = 0;
        std::uint32_t folders = 0;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.kind(i) == FileKind::regular) {
                const FileFacts* facts = listing.facts(i);
                if (!facts)
                    continue;
                const std::string_view name = listing.name(i);
                std::memcpy(names + nameStart, name.data(), name.size());
                new (files + file++) File(packed(*facts, nameStart, name.size(), folders));
                nameStart += std::uint32_t(name.size());
            } else if (entered(i)) {
                ++folders;
            }
        }
        m_files = files;
        m_names = names;
        m_count = count;
    }

    std::size_t size() const { return m_count; }
    // The entered folders listed before file i.
    std::uint32_t foldersBefore(std::size_t i) const { return m_files[i].foldersBefore; }
    std::string_view name(std::size_t i) const
    {
        return std::string_view(m_names + m_files[i].nameStart, m_files[i].nameLength);
    }
    FileFacts facts(std::size_t i) const
    {
        const File& file = m_files[i];
        FileFacts facts;
        facts.kind = FileKind::regular;
        facts.allocatedSize = file.allocatedSize;
        facts.logicalSize = file.logicalSize;
        if (file.flags & kModified)
            facts.modifiedMSecs = file.modified;
        if (file.flags & kAccessed)
            facts.accessedMSecs = file.accessed;
        facts.device = file.device;
        facts.inode = file.inode;
        facts.linkCount = file.linkCount;
        return facts;
    }

private:
    static constexpr std::uint8_t kModified = 1;
    static constexpr std::uint8_t kAccessed = 2;

    struct File {
        std::uint32_t nameStart = 0;
        std::uint32_t foldersBefore = 0;
        std::uint16_t nameLength = 0; // a name is at most 255 bytes
        std::uint8_t flags = 0;
        qint64 allocatedSize = 0;
        qint64 logicalSize = 0;
        qint64 modified = 0;
        qint64 accessed = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t linkCount = 0;
    };
    static_assert(std::is_trivially_destructible_v<File> && alignof(File) <= 8);

    static File packed(const FileFacts& facts, std::uint32_t nameStart, std::size_t nameLength,
                       std::uint32_t foldersBefore)
    {
        File file;
        file.nameStart = nameStart;
        file.nameLength = std::uint16_t(nameLength);
        file.foldersBefore = foldersBefore;
        file.flags = std::uint8_t((facts.modifiedMSecs ? kModified : 0) | (facts.accessedMSecs ? kAccessed : 0));
        file.allocatedSize = facts.allocatedSize;
        file.logicalSize = facts.logicalSize;
        file.modified = facts.modifiedMSecs.value_or(0);
        file.accessed = facts.accessedMSecs.value_or(0);
        file.device = facts.device;
        file.inode = facts.inode;
        file.linkCount = facts.linkCount;
        return file;
    }

    // In the walk's blocks, which outlive every listing.
    const File* m_files = nullptr;
    const char* m_names = nullptr;
    std::size_t m_count = 0;
};

// One listed folder of a parallel walk, with a node per folder it enters, in
// the order of its entries.
struct ListedFolder {
    fs::path folder;
    bool refused = false;
    PackedListing files;
    std::vector<std::unique_ptr<ListedFolder>> entered;
};

class ParallelWalk {
public:
    ParallelWalk(WalkOptions options, const std::function<bool()>& isCancelled)
        : m_options(options), m_isCancelled(isCancelled)
    {
    }

    void list(TaskGroup& group, ListedFolder& node)
    {
        if (cancelled())
            return;
        const bool isRoot = !m_rootDevice;
        ThreadListing listing;
        listDirectory(node.folder, walkListing(m_options, m_rootDevice), *listing);
        // The root is listed before anything below it is queued.
        if (isRoot)
            m_rootDevice = listing->device;
        node.refused = listing->isRefused() || listing->isLeftOut();
        bool stopped = false;
        node.files.pack(*listing, m_blocks, [&](std::size_t i) {
            if (stopped || cancelled()) {
                stopped = true;
                return false;
            }
            if (!entersFolder(listing->kind(i), listing->name(i), m_options))
                return false;
            node.entered.push_back(std::make_unique<ListedFolder>());
            node.entered.back()->folder = node.folder / listing->name(i);
            return true;
        });
        if (stopped)
            return;
        for (const std::unique_ptr<ListedFolder>& child : node.entered) {
            ListedFolder* next = child.get();
            group.spawn([this, &group, next] { list(group, *next); });
        }
    }

    // Hands out the visits in the order of a sequential walk, dropping each
    // folder's listing once it is done. Returns false when cancelled.
    bool replay(ListedFolder& node, const FolderEntryVisit& visit,
                const std::function<void(const fs::path&)>& onRefused)
    {
        if (node.refused && onRefused)
            onRefused(node.folder);
        std::size_t next = 0;
        const auto enterUpTo = [&](std::size_t folders) {
            while (next < folders) {
                if (cancelled() || next >= node.entered.size() || !replay(*node.entered[next++], visit, onRefused))
                    return false;
            }
            return true;
        };
        for (std::size_t i = 0; i < node.files.size(); ++i) {
            if (!enterUpTo(node.files.foldersBefore(i)) || cancelled())
                return false;
            if (visit)
                visit(node.folder, node.files.name(i), node.files.facts(i));
        }
        if (!enterUpTo(node.entered.size()))
            return false;
        node.files = {};
        node.entered.clear();
        return true;
    }

    bool cancelled()
    {
        if (m_stopped.load(std::memory_order_relaxed))
            return true;
        if (asked(m_isCancelled)) {
            m_stopped.store(true, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

private:
    WalkOptions m_options;
    const std::function<bool()>& m_isCancelled;
    std::atomic<bool> m_stopped{false};
    std::optional<std::uint64_t> m_rootDevice;
    ListingBlocks m_blocks;
};

} // namespace

void walkRegularFilesInParallel(const fs::path& root, WalkOptions options, const std::function<bool()>& isCancelled,
                                const FolderEntryVisit& visit, const std::function<void(const fs::path&)>& onRefused,
                                QThreadPool* pool)
{
    ParallelWalk walk(options, isCancelled);
    if (walk.cancelled())
        return;
    ListedFolder top;
    top.folder = root;
    {
        TaskGroup group(pool);
        group.spawn([&walk, &group, &top] { walk.list(group, top); });
        group.wait();
    }
    walk.replay(top, visit, onRefused);
}

struct TreeMeasurement::State {
    TaskGroup* group = nullptr;
    WalkOptions options;
    std::function<bool()> isCancelled;
    std::atomic<qint64> bytes{0};

    // Folders listed or queued and not yet counted; the one that brings it
    // to zero hands the total to `done`.
    std::atomic<std::int64_t> outstanding{0};
    std::function<void(qint64)> done;

    // A refused folder with its place in a sequential walk: the index of each
    // entry on the way down from the root. Ordering these keys
    // lexicographically gives the order in which a depth-first walk meets them.
    using Key = std::vector<std::uint32_t>;
    bool collectRefused = true;
    std::mutex lock;
    std::vector<std::pair<Key, fs::path>> refused;

    static void walk(const std::shared_ptr<State>& self, const fs::path& folder, const Key& key)
    {
        self->list(self, folder, key);
        if (self->outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1 && self->done)
            self->done(self->bytes.load(std::memory_order_acquire));
    }

    void list(const std::shared_ptr<State>& self, const fs::path& folder, const Key& key)
    {
        if (asked(isCancelled))
            return;
        ThreadListing listing;
        listDirectory(folder, {options.includeHidden, true, std::nullopt, false}, *listing);
        if ((listing->isRefused() || listing->isLeftOut()) && collectRefused) {
            std::lock_guard<std::mutex> held(lock);
            refused.emplace_back(key, folder);
        }
        qint64 sum = 0;
        for (std::size_t i = 0; i < listing->size(); ++i) {
            if (asked(isCancelled))
                break;
            const FileKind kind = listing->kind(i);
            if (kind == FileKind::regular) {
                if (const FileFacts* facts = listing->facts(i))
                    sum = saturatingAdd(sum, facts->allocatedSize);
            } else if (entersFolder(kind, listing->name(i), options)) {
                Key childKey;
                if (collectRefused) {
                    childKey = key;
                    childKey.push_back(std::uint32_t(i));
                }
                outstanding.fetch_add(1, std::memory_order_relaxed);
                group->spawn([self, child = folder / listing->name(i), childKey = std::move(childKey)] {
                    walk(self, child, childKey);
                });
            }
        }
        qint64 total = bytes.load(std::memory_order_relaxed);
        while (!bytes.compare_exchange_weak(total, saturatingAdd(total, sum), std::memory_order_release,
                                            std::memory_order_relaxed)) {
        }
    }

    static void start(const std::shared_ptr<State>& self, const fs::path& root)
    {
        self->outstanding.store(1, std::memory_order_relaxed);
        self->group->spawn([self, root] { walk(self, root, {}); });
    }
};

TreeMeasurement::~TreeMeasurement() = default;

void TreeMeasurement::start(TaskGroup& group, const fs::path& root, WalkOptions options,
                            std::function<bool()> isCancelled)
{
    m_state = std::make_shared<State>();
    m_state->group = &group;
    m_state->options = options;
    m_state->isCancelled = std::move(isCancelled);
    State::start(m_state, root);
}

TreeSize TreeMeasurement::result() const
{
    TreeSize size;
    if (!m_state)
        return size;
    size.bytes = m_state->bytes.load();
    std::lock_guard<std::mutex> held(m_state->lock);
    auto refused = m_state->refused;
    std::sort(refused.begin(), refused.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, path] : refused)
        size.refused.push_back(std::move(path));
    return size;
}

void measureTreeThen(TaskGroup& group, const fs::path& root, WalkOptions options,
                     std::function<bool()> isCancelled, std::function<void(qint64 bytes)> done)
{
    auto state = std::make_shared<TreeMeasurement::State>();
    state->group = &group;
    state->options = options;
    state->isCancelled = std::move(isCancelled);
    state->collectRefused = false;
    state->done = std::move(done);
    TreeMeasurement::State::start(state, root);
}

TreeSize measureTree(const fs::path& root, WalkOptions options, const std::function<bool()>& isCancelled,
                     QThreadPool* pool)
{
    TreeMeasurement measurement;
    TaskGroup group(pool);
    measurement.start(group, root, options, isCancelled);
    group.wait();
    return measurement.result();
}

} // namespace dravelyn

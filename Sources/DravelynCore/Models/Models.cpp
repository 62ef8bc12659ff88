/*
 * Answers every per-case question about modules and scan categories from two fixed tables, whose
 * rows are reached directly by an enumerator's value. Parsing a raw value walks the same tables,
 * so the name produced and the name accepted come from one place. CompactPath gets its filename
 * slicing and comparisons here: a fast check on the stored bytes, then a fallback to path
 * comparison. CleanableItem is hashed field by field in a fixed order. ScanError answers its case
 * from the variant it holds.
 */
#include "DravelynCore/Models/Models.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <QHashFunctions>

#include <ostream>

namespace dravelyn {

namespace {

// The text fields are function pointers to S accessors, so the title, subtitle or name is fetched
// each time a lookup runs rather than stored in the row.
struct ModuleRow {
    ModuleKind kind;
    const char* raw;
    const char* symbol;
    ModuleSection section;
    const QString& (*title)();
    const QString& (*subtitle)();
};

// row() reads kModules[value] without searching, so row i must describe the enumerator whose value
// is i. A row moved out of place hands that module another module's raw name, symbol and section.
const ModuleRow kModules[] = {
    {ModuleKind::systemJunk, "systemJunk", "trash", ModuleSection::cleanup, S::moduleSystemJunkTitle, S::moduleSystemJunkSubtitle},
    {ModuleKind::duplicates, "duplicates", "doc.on.doc", ModuleSection::space, S::moduleDuplicatesTitle, S::moduleDuplicatesSubtitle},
    {ModuleKind::largeFiles, "largeFiles", "externaldrive", ModuleSection::space, S::moduleLargeFilesTitle, S::moduleLargeFilesSubtitle},
    {ModuleKind::uninstaller, "uninstaller", "xmark.bin", ModuleSection::cleanup, S::moduleUninstallerTitle, S::moduleUninstallerSubtitle},
    {ModuleKind::similarImages, "similarImages", "photo.on.rectangle.angled", ModuleSection::space, S::moduleSimilarImagesTitle, S::moduleSimilarImagesSubtitle},
    {ModuleKind::appLanguages, "appLanguages", "globe", ModuleSection::cleanup, S::moduleAppLanguagesTitle, S::moduleAppLanguagesSubtitle},
    {ModuleKind::loginItems, "loginItems", "power", ModuleSection::cleanup, S::moduleLoginItemsTitle, S::moduleLoginItemsSubtitle},
    {ModuleKind::developerJunk, "developerJunk", "hammer", ModuleSection::cleanup, S::moduleDeveloperJunkTitle, S::moduleDeveloperJunkSubtitle},
    {ModuleKind::mailAttachments, "mailAttachments", "paperclip", ModuleSection::cleanup, S::moduleMailAttachmentsTitle, S::moduleMailAttachmentsSubtitle},
    {ModuleKind::screenshots, "screenshots", "camera.viewfinder", ModuleSection::space, S::moduleScreenshotsTitle, S::moduleScreenshotsSubtitle},
    {ModuleKind::downloadsJunk, "downloadsJunk", "arrow.down.circle", ModuleSection::space, S::moduleDownloadsJunkTitle, S::moduleDownloadsJunkSubtitle},
    {ModuleKind::browserCaches, "browserCaches", "safari", ModuleSection::cleanup, S::moduleBrowserCachesTitle, S::moduleBrowserCachesSubtitle},
    {ModuleKind::iosBackups, "iosBackups", "iphone", ModuleSection::space, S::moduleIOSBackupsTitle, S::moduleIOSBackupsSubtitle},
    {ModuleKind::messagesAttachments, "messagesAttachments", "message", ModuleSection::space, S::moduleMessagesAttachmentsTitle, S::moduleMessagesAttachmentsSubtitle},
    {ModuleKind::unusedApps, "unusedApps", "app.badge", ModuleSection::cleanup, S::moduleUnusedAppsTitle, S::moduleUnusedAppsSubtitle},
};

struct CategoryRow {
    ScanCategory category;
    const char* raw;
    const QString& (*name)();
};

const CategoryRow kCategories[] = {
    {ScanCategory::systemCache, "systemCache", S::categorySystemCache},
    {ScanCategory::userCache, "userCache", S::categoryUserCache},
    {ScanCategory::logs, "logs", S::categoryLogs},
    {ScanCategory::tempFiles, "tempFiles", S::categoryTempFiles},
    {ScanCategory::appLeftovers, "appLeftovers", S::categoryAppLeftovers},
    {ScanCategory::derivedData, "derivedData", S::categoryDerivedData},
    {ScanCategory::duplicate, "duplicate", S::categoryDuplicate},
    {ScanCategory::largeFile, "largeFile", S::categoryLargeFile},
    {ScanCategory::oldFile, "oldFile", S::categoryOldFile},
    {ScanCategory::downloads, "downloads", S::categoryDownloads},
    {ScanCategory::trash, "trash", S::categoryTrash},
    {ScanCategory::application, "application", S::categoryApplication},
    {ScanCategory::similarImage, "similarImage", S::categorySimilarImage},
    {ScanCategory::appLanguage, "appLanguage", S::categoryAppLanguage},
    {ScanCategory::startupItem, "startupItem", S::categoryStartupItem},
    {ScanCategory::developerCache, "developerCache", S::categoryDeveloperCache},
    {ScanCategory::buildArtifacts, "buildArtifacts", S::categoryBuildArtifacts},
    {ScanCategory::mailAttachment, "mailAttachment", S::categoryMailAttachment},
    {ScanCategory::screenshot, "screenshot", S::categoryScreenshot},
    {ScanCategory::browserCache, "browserCache", S::categoryBrowserCache},
    {ScanCategory::deviceBackup, "deviceBackup", S::categoryDeviceBackup},
    {ScanCategory::messagesAttachment, "messagesAttachment", S::categoryMessagesAttachment},
};

// The tables above are indexed by the enumerations' values.
static_assert(std::size(kModules) == 15);
// These checks catch a missing or extra row but not two rows swapped. A new enumerator needs a row
// at the matching position and the count here raised.
static_assert(std::size(kCategories) == 22);

// Precondition: the argument is one of the declared enumerators. A value cast from an out-of-range
// integer would index past the end of the table.
const ModuleRow& row(ModuleKind kind) { return kModules[static_cast<size_t>(kind)]; }
const CategoryRow& row(ScanCategory category) { return kCategories[static_cast<size_t>(category)]; }

} // namespace

template <> std::span<const ModuleKind> allCases<ModuleKind>()
{
    // Written out by hand, separately from kModules, so it has to be kept in declaration order by
    // whoever edits the enumeration.
    static constexpr std::array<ModuleKind, 15> cases = {
        ModuleKind::systemJunk,    ModuleKind::duplicates,    ModuleKind::largeFiles,      ModuleKind::uninstaller,
        ModuleKind::similarImages, ModuleKind::appLanguages,  ModuleKind::loginItems,      ModuleKind::developerJunk,
        ModuleKind::mailAttachments, ModuleKind::screenshots, ModuleKind::downloadsJunk,   ModuleKind::browserCaches,
        ModuleKind::iosBackups,    ModuleKind::messagesAttachments, ModuleKind::unusedApps,
    };
    return cases;
}

template <> std::span<const ModuleSection> allCases<ModuleSection>()
{
    static constexpr std::array<ModuleSection, 2> cases = {ModuleSection::cleanup, ModuleSection::space};
    return cases;
}

// Copied from kCategories once, on the first call, through a function-local static. It therefore
// follows the table's order, which the indexing rule makes equal to declaration order.
template <> std::span<const ScanCategory> allCases<ScanCategory>()
{
    static const auto cases = [] {
        std::array<ScanCategory, std::size(kCategories)> all{};
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = kCategories[i].category;
        return all;
    }();
    return cases;
}

QString rawValue(ModuleKind kind) { return QString::fromLatin1(row(kind).raw); }
QString rawValue(ModuleSection section)
{
    // Any value other than cleanup gives "space", which matches the two cases listed in
    // allCases<ModuleSection>.
    return section == ModuleSection::cleanup ? QStringLiteral("cleanup") : QStringLiteral("space");
}
QString rawValue(ScanCategory category) { return QString::fromLatin1(row(category).raw); }

// A linear, exact, case-sensitive match, so "SystemJunk" or " systemJunk" gives nullopt.
template <> std::optional<ModuleKind> fromRawValue<ModuleKind>(QStringView text)
{
    for (const ModuleRow& m : kModules)
        if (text == QLatin1String(m.raw))
            return m.kind;
    return std::nullopt;
}

template <> std::optional<ModuleSection> fromRawValue<ModuleSection>(QStringView text)
{
    // Each candidate is produced through rawValue, so the parser can never drift away from the
    // names being written.
    for (ModuleSection s : allCases<ModuleSection>())
        if (text == rawValue(s))
            return s;
    return std::nullopt;
}

template <> std::optional<ScanCategory> fromRawValue<ScanCategory>(QStringView text)
{
    for (const CategoryRow& c : kCategories)
        if (text == QLatin1String(c.raw))
            return c.category;
    return std::nullopt;
}

const QString& title(ModuleKind kind) { return row(kind).title(); }
const QString& subtitle(ModuleKind kind) { return row(kind).subtitle(); }
QString symbol(ModuleKind kind) { return QString::fromLatin1(row(kind).symbol); }
ModuleSection section(ModuleKind kind) { return row(kind).section; }

const QString& title(ModuleSection section)
{
    return section == ModuleSection::cleanup ? S::sectionCleanup() : S::sectionSpace();
}

const QString& displayName(ScanCategory category) { return row(category).name(); }

CleanableItem::CleanableItem(QUuid id, std::filesystem::path url, qint64 size, ScanCategory category,
                             bool isSelected, std::optional<QString> detail, std::optional<QString> groupID,
                             bool isGroupKeeper, std::vector<std::filesystem::path> relatedURLs)
    : id(id), url(std::move(url)), size(size), category(category), isSelected(isSelected),
      detail(std::move(detail)), groupID(std::move(groupID)), isGroupKeeper(isGroupKeeper),
      relatedURLs(std::move(relatedURLs))
{
}

QString CleanableItem::name() const { return pathToText(url.filename()); }

std::string_view CompactPath::filenameView() const noexcept
{
    // The last component, which a trailing separator leaves empty.
    const std::string_view bytes(m_bytes);
    // "/a/b" gives "b", "/a/b/" and "/" give an empty view, "b" with no slash gives "b", and ""
    // gives empty.
    if (bytes.empty() || bytes.back() == '/')
        return {};
    const std::size_t slash = bytes.rfind('/');
    return slash == std::string_view::npos ? bytes : bytes.substr(slash + 1);
}

bool operator==(const CompactPath& a, const CompactPath& b)
{
    // When the bytes match, no path is built. Otherwise the answer is that of path equality, which
    // compares element by element, so "a//b" and "a/b" are equal here even though their bytes
    // differ.
    return a.m_bytes == b.m_bytes || a.path() == b.path();
}

bool operator==(const CompactPath& a, const std::filesystem::path& b)
{
    // The same two-step test, with a path on the right. The stored bytes are compared against b
    // directly, without building a CompactPath.
    return a.m_bytes == b.native() || b.compare(std::string_view(a.m_bytes)) == 0;
}

std::ostream& operator<<(std::ostream& stream, const CompactPath& path) { return stream << path.path(); }

namespace {
// Hashes the raw native bytes. A url hashes the same whether it is held as a path or as a
// CompactPath.
size_t hashPath(const std::string& bytes, size_t seed)
{
    return ::qHash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), seed);
}
size_t hashPath(const std::filesystem::path& path, size_t seed) { return hashPath(path.native(), seed); }
size_t hashPath(const CompactPath& path, size_t seed) { return hashPath(path.native(), seed); }
size_t hashOptional(const std::optional<QString>& text, size_t seed)
{
    // Whether a value is present is mixed in before the text itself, so an absent value and a
    // present one start from different seeds.
    seed = ::qHash(text.has_value(), seed);
    return text ? ::qHash(*text, seed) : seed;
}
} // namespace

// Mixes the fields in declaration order. keeperURL is not mixed in, so items that differ only
// there hash alike; this still keeps equal items hashing equal.
size_t qHash(const CleanableItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.id);
    seed = hashPath(item.url, seed);
    seed = combine(seed, item.size);
    seed = combine(seed, static_cast<int>(item.category));
    seed = combine(seed, item.isSelected);
    seed = hashOptional(item.detail, seed);
    seed = hashOptional(item.groupID, seed);
    seed = combine(seed, item.isGroupKeeper);
    // The count goes in before the elements, so the boundary between the list and whatever
    // precedes it affects the result.
    seed = combine(seed, item.relatedURLs.size());
    for (const auto& url : item.relatedURLs)
        seed = hashPath(url, seed);
    return seed;
}

std::filesystem::path ScanError::deniedURL() const
{
    // For Cancelled, the default-constructed empty path is returned.
    if (const auto* denied = std::get_if<AccessDenied>(&m_case))
        return denied->url;
    return {};
}

const char* ScanError::what() const noexcept { return isCancelled() ? "cancelled" : "access denied"; }

} // namespace dravelyn

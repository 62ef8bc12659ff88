#pragma once
// The shared vocabulary: modules, sidebar sections, item categories, one found
// item, progress reports and the error of a scan.

#include <QString>
#include <QStringView>
#include <QUuid>
#include <QtGlobal>

#include <array>
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravelyn {

// Declaration order is the order of allCases.
enum class ModuleKind {
    systemJunk,
    duplicates,
    largeFiles,
    uninstaller,
    similarImages,
    appLanguages,
    loginItems,
    developerJunk,
    mailAttachments,
    screenshots,
    downloadsJunk,
    browserCaches,
    iosBackups,
    messagesAttachments,
    unusedApps,
};

enum class ModuleSection { cleanup, space };

enum class ScanCategory {
    systemCache,
    userCache,
    logs,
    tempFiles,
    appLeftovers,
    derivedData,
    duplicate,
    largeFile,
    oldFile,
    downloads,
    trash,
    application,
    similarImage,
    appLanguage,
    startupItem,
    developerCache,
    buildArtifacts,
    mailAttachment,
    screenshot,
    browserCache,
    deviceBackup,
    messagesAttachment,
};

// Every case of an enumeration, in declaration order.
template <typename E> std::span<const E> allCases();
template <> std::span<const ModuleKind> allCases<ModuleKind>();
template <> std::span<const ModuleSection> allCases<ModuleSection>();
template <> std::span<const ScanCategory> allCases<ScanCategory>();

// The raw value is the case name; fromRawValue matches it exactly.
QString rawValue(ModuleKind kind);
QString rawValue(ModuleSection section);
QString rawValue(ScanCategory category);
template <typename E> std::optional<E> fromRawValue(QStringView text);
template <> std::optional<ModuleKind> fromRawValue<ModuleKind>(QStringView text);
template <> std::optional<ModuleSection> fromRawValue<ModuleSection>(QStringView text);
template <> std::optional<ScanCategory> fromRawValue<ScanCategory>(QStringView text);

// A module's identity is its raw value.
inline QString id(ModuleKind kind) { return rawValue(kind); }
const QString& title(ModuleKind kind);
const QString& subtitle(ModuleKind kind);
// The symbol name the screens draw as the module's icon.
QString symbol(ModuleKind kind);
ModuleSection section(ModuleKind kind);

const QString& title(ModuleSection section);
const QString& displayName(ScanCategory category);

// A file location kept as its bytes alone, for what is held by the
// hundred thousand (found items). A std::filesystem::path also keeps a list
// of its components, a block of about 40 bytes per component besides the
// bytes; this keeps the bytes only and makes a path when one is asked for.
// The bytes are never decoded or resolved: a CompactPath and the path it was
// made from name the same file, and compare as equal paths do.
class CompactPath {
public:
    CompactPath() = default;
    CompactPath(const std::filesystem::path& path) : m_bytes(path.native()) {}
    explicit CompactPath(std::string bytes) : m_bytes(std::move(bytes)) {}

    // The location as a path (built anew at every call).
    std::filesystem::path path() const { return std::filesystem::path(m_bytes); }
    operator std::filesystem::path() const { return path(); }

    const std::string& native() const noexcept { return m_bytes; }
    const char* c_str() const noexcept { return m_bytes.c_str(); }
    std::string string() const { return m_bytes; }
    bool empty() const noexcept { return m_bytes.empty(); }

    // As std::filesystem::path answers them.
    std::filesystem::path filename() const { return std::filesystem::path(std::string(filenameView())); }
    // The bytes of filename(), without making a path.
    std::string_view filenameView() const noexcept;
    std::filesystem::path extension() const { return filename().extension(); }
    std::filesystem::path parent_path() const { return path().parent_path(); }
    std::filesystem::path lexically_relative(const std::filesystem::path& base) const
    {
        return path().lexically_relative(base);
    }

    friend bool operator==(const CompactPath& a, const CompactPath& b);
    friend bool operator==(const CompactPath& a, const std::filesystem::path& b);
    // Written as the path would be (quoted).
    friend std::ostream& operator<<(std::ostream& stream, const CompactPath& path);

private:
    std::string m_bytes;
};

// One found item. Equality covers all nine fields, so two copies of one item
// differ once one is selected: lists and selection identify an item by id.
struct CleanableItem {
    CleanableItem(QUuid id, std::filesystem::path url, qint64 size, ScanCategory category, bool isSelected,
                  std::optional<QString> detail, std::optional<QString> groupID, bool isGroupKeeper,
                  std::vector<std::filesystem::path> relatedURLs);

    QUuid id;
    CompactPath url;
    qint64 size;
    ScanCategory category;
    bool isSelected;
    std::optional<QString> detail;
    std::optional<QString> groupID;
    bool isGroupKeeper;
    std::vector<std::filesystem::path> relatedURLs;
    // For a copy in a group of duplicates: the group's keeper. The clean
    // moves the copy only while the keeper is still there with its size, and
    // puts it back when the keeper went with it (another name of one file).
    std::optional<CompactPath> keeperURL = std::nullopt;

    // The last path component of url.
    QString name() const;

    bool operator==(const CleanableItem&) const = default;
};

size_t qHash(const CleanableItem& item, size_t seed = 0);

// Progress of a scan, of the disk analysis or of a cleanup. An absent
// fraction means the work cannot be measured.
struct ScanProgress {
    QString phase;
    qint64 itemsFound = 0;
    qint64 bytesFound = 0;
    std::optional<QString> currentPath;
    std::optional<double> fractionCompleted;
    qint64 blockedFolders = 0;
    // Folders the scan left out because they lie on a network share (a
    // network-like mount it never enters), in the order met.
    std::vector<std::filesystem::path> leftOutFolders;
};

// The two ways a scan fails. Never shown as text: callers switch on the case.
class ScanError : public std::exception {
public:
    struct AccessDenied {
        std::filesystem::path url; // the first refused folder
    };
    struct Cancelled {};

    static ScanError accessDenied(std::filesystem::path url) { return ScanError(AccessDenied{std::move(url)}); }
    static ScanError cancelled() { return ScanError(Cancelled{}); }

    bool isAccessDenied() const { return std::holds_alternative<AccessDenied>(m_case); }
    bool isCancelled() const { return std::holds_alternative<Cancelled>(m_case); }
    // The refused folder of accessDenied; empty for cancelled.
    std::filesystem::path deniedURL() const;
    const std::variant<AccessDenied, Cancelled>& value() const { return m_case; }

    const char* what() const noexcept override;

private:
    explicit ScanError(std::variant<AccessDenied, Cancelled> value) : m_case(std::move(value)) {}
    std::variant<AccessDenied, Cancelled> m_case;
};

} // namespace dravelyn

/*
 * Estimates when an application was last used from the access time of one regular file: the
 * AppImage itself, or the bundle's main executable found through its Info.plist. system() hands
 * every caller the same ExecutableAccessIndex, built on the first call.
 */
#include "DravelynPlatform/AppUsageIndex.h"

#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/FileWalk.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/PlistDictionary.h"

namespace fs = std::filesystem;

namespace dravelyn {

namespace {
// Far above any real Info.plist.
constexpr std::size_t maxInfoPlistBytes = 4 * 1024 * 1024;
} // namespace

std::shared_ptr<const AppUsageIndex> AppUsageIndex::system()
{
    // A function-local static, so it is built once and thread-safely even when first called from
    // several threads.
    static const std::shared_ptr<const AppUsageIndex> index = std::make_shared<ExecutableAccessIndex>();
    return index;
}

std::optional<fs::path> ExecutableAccessIndex::mainExecutable(const fs::path& bundle)
{
    const std::optional<PlistDictionary> info = PlistDictionary::read(BundleInfo::infoPlistPath(bundle),
                                                                      maxInfoPlistBytes);
    if (!info)
        return std::nullopt;
    const std::optional<QString> name = info->string("CFBundleExecutable");
    // The name comes from the bundle, which anyone may have written: it may
    // only name a file inside Contents/MacOS.
    if (!name || name->isEmpty() || *name == QLatin1String(".") || *name == QLatin1String("..")
        || name->contains(u'/') || name->contains(QChar(0)))
        return std::nullopt;
    // Example: CFBundleExecutable "Foo" in /Apps/Foo.app gives /Apps/Foo.app/Contents/MacOS/Foo.
    return bundle / "Contents" / "MacOS" / textToPath(*name);
}

std::optional<QDateTime> ExecutableAccessIndex::lastUsedDate(const fs::path& bundle) const
{
    // An AppImage is its own executable, so no property list is read for it.
    const std::optional<fs::path> executable = BundleInfo::isAppImage(bundle) ? bundle : mainExecutable(bundle);
    if (!executable)
        return std::nullopt;
    const std::optional<FileFacts> facts = readFileFacts(*executable);
    // A missing file, or anything other than a regular file such as a folder, gives no date.
    if (!facts || facts->kind != FileKind::regular)
        return std::nullopt;
    return fileDate(facts->accessedMSecs);
}

} // namespace dravelyn

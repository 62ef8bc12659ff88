#include "DravelynCore/LiveCacheCheck.h"

#include "DravelynPlatform/BundleInfo.h"
#include "DravelynPlatform/PathText.h"

namespace dravelyn::LiveCacheCheck {

namespace {
bool nameBelongs(const std::filesystem::path& url, const QSet<QString>& running)
{
    const QString name = pathToText(standardized(url).filename()).toLower();
    if (name.isEmpty())
        return false;
    if (running.contains(name))
        return true;
    for (const QString& id : running) {
        if (!id.isEmpty() && name.startsWith(id))
            return true;
    }
    return false;
}
} // namespace

bool belongsToRunningApp(const CleanableItem& item, const QSet<QString>& runningBundleIDs)
{
    switch (item.category) {
    case ScanCategory::systemCache:
    case ScanCategory::userCache:
    case ScanCategory::logs:
    case ScanCategory::appLeftovers:
    case ScanCategory::derivedData:
        return nameBelongs(item.url, runningBundleIDs);
    case ScanCategory::application: {
        const std::optional<QString> id = BundleInfo::bundleIdentifier(item.url);
        return id && runningBundleIDs.contains(id->toLower());
    }
    case ScanCategory::tempFiles:
    case ScanCategory::duplicate:
    case ScanCategory::largeFile:
    case ScanCategory::oldFile:
    case ScanCategory::downloads:
    case ScanCategory::trash:
    case ScanCategory::similarImage:
    case ScanCategory::appLanguage:
    case ScanCategory::startupItem:
    case ScanCategory::developerCache:
    case ScanCategory::buildArtifacts:
    case ScanCategory::mailAttachment:
    case ScanCategory::screenshot:
    case ScanCategory::browserCache:
    case ScanCategory::deviceBackup:
    case ScanCategory::messagesAttachment:
        return false;
    }
    return false;
}

} // namespace dravelyn::LiveCacheCheck


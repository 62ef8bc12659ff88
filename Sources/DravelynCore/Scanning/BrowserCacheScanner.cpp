#include "DravelynCore/Scanning/BrowserCacheScanner.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/UserFolders.h"

#include <QUuid>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

struct BrowserFolder {
    const char* browser;
    const char* rel;
};

// Each browser's folder in the Library's caches.
constexpr BrowserFolder cacheDirs[] = {
    {"Safari", "com.apple.Safari"},
    {"Chrome", "Google/Chrome"},
    {"Edge", "Microsoft Edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Firefox", "Firefox"},
    {"Opera", "com.operasoftware.Opera"},
    {"Vivaldi", "Vivaldi"},
    {"Arc", "company.thebrowser.Browser"},
};

// Relative to the Library, both Safari's.
constexpr const char* safariContainerCaches[] = {
    "Containers/com.apple.Safari/Data/Library/Caches/com.apple.Safari",
    "Containers/com.apple.Safari/Data/Library/Caches/WebKit",
};

// The Chromium family's data folders in the Library's "Application Support";
// every visible folder inside one is a profile.
constexpr BrowserFolder chromiumSupport[] = {
    {"Chrome", "Google/Chrome"},
    {"Edge", "Microsoft Edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Vivaldi", "Vivaldi"},
    {"Arc", "company.thebrowser.Browser"},
};

// The cache subfolders looked for in each Chromium-family profile.
constexpr const char* chromiumCacheSubdirs[] = {
    "Cache",         "Code Cache",  "GPUCache",    "DawnCache", "DawnGraphiteCache",
    "GrShaderCache", "ShaderCache", "Service Worker/CacheStorage",
};

// Where each browser keeps its caches on Linux, the one table of them.
//
// - cacheRel: its folder in the user's cache folder. For the Chromium family
//   it mirrors the data folder and holds each profile's disk cache; it is one
//   item, as a browser's folder of the Library's caches is.
// - cacheProfilesRel: a folder of the cache folder whose every visible
//   folder is a profile, each with one cache subfolder (Firefox: cache2).
// - configRel: the Chromium family's data folder in the configuration
//   folder; every visible folder inside is a profile, searched for the cache
//   subfolders above; or, for Opera, the data folder is itself the profile.
// - programs: what the running browser is called (executable names,
//   desktop-entry and Flatpak ids, lower case, blank-separated): while one
//   runs, its folder of the cache folder is in use whatever its name.
struct LinuxBrowser {
    const char* browser;
    const char* cacheRel;
    const char* cacheProfilesRel;
    const char* profileCacheSubdir;
    const char* configRel;
    bool configIsProfile;
    const char* programs;
};

constexpr LinuxBrowser linuxBrowsers[] = {
    {"Chrome", "google-chrome", nullptr, nullptr, "google-chrome", false,
     "chrome google-chrome google-chrome-stable google-chrome-beta com.google.chrome"},
    {"Chromium", "chromium", nullptr, nullptr, "chromium", false,
     "chromium chromium-browser org.chromium.chromium"},
    {"Edge", "microsoft-edge", nullptr, nullptr, "microsoft-edge", false,
     "msedge microsoft-edge microsoft-edge-stable com.microsoft.edge"},
    {"Brave", "BraveSoftware/Brave-Browser", nullptr, nullptr, "BraveSoftware/Brave-Browser", false,
     "brave brave-browser brave-browser-stable com.brave.browser"},
    {"Firefox", nullptr, "mozilla/firefox", "cache2", nullptr, false,
     "firefox firefox-esr firefox-bin org.mozilla.firefox firefox_firefox"},
    {"Opera", "opera", nullptr, nullptr, "opera", true, "opera com.opera.opera"},
    {"Vivaldi", "vivaldi", nullptr, nullptr, "vivaldi", false,
     "vivaldi vivaldi-bin vivaldi-stable com.vivaldi.vivaldi"},
};

// The Snap and Flatpak forms of these browsers: each keeps the caches of the
// browser named in the table above in a cache folder of its own (relative to
// the home folder), laid out as the user's cache folder is.
struct SandboxedBrowser {
    const char* browser;
    const char* cacheHome;
};

constexpr SandboxedBrowser sandboxedBrowsers[] = {
    {"Firefox", "snap/firefox/common/.cache"},
    {"Chromium", "snap/chromium/common/.cache"},
    {"Firefox", ".var/app/org.mozilla.firefox/cache"},
    {"Chrome", ".var/app/com.google.Chrome/cache"},
    {"Chromium", ".var/app/org.chromium.Chromium/cache"},
    {"Brave", ".var/app/com.brave.Browser/cache"},
    {"Edge", ".var/app/com.microsoft.Edge/cache"},
    {"Vivaldi", ".var/app/com.vivaldi.Vivaldi/cache"},
    {"Opera", ".var/app/com.opera.Opera/cache"},
};

const LinuxBrowser* linuxBrowser(std::string_view name)
{
    for (const LinuxBrowser& browser : linuxBrowsers)
        if (name == browser.browser)
            return &browser;
    return nullptr;
}

QString profileLabel(const char* browser, const fs::path& profile)
{
    return QString::fromUtf8(browser) + QStringLiteral(" · ") + pathToText(profile.filename());
}

// One scan's state: what it found and which paths it has tried.
class BrowserScan {
public:
    BrowserScan(const ProgressCallback& progress, const CancellationQuery& isCancelled, qint64 minSize)
        : m_progress(progress), m_isCancelled(isCancelled), m_minSize(minSize)
    {
    }

    AccessDenials denials;
    std::vector<CleanableItem> items;

    // Lists `candidate` when it is a folder of at least the minimum size.
    void accept(const fs::path& candidate, const QString& label)
    {
        // A path reached through two sources is measured and listed once.
        if (!m_tried.insert(standardized(candidate).native()).second)
            return;
        if (!FileSystemUtils::exists(candidate) || !FileSystemUtils::isDirectory(candidate))
            return;
        // Nor is one folder reached under two names (a bind mount, a linked
        // parent folder).
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0 && !m_folders.insert({st.st_dev, st.st_ino}).second)
            return;
        const qint64 size = FileSystemUtils::size(candidate, &denials, m_isCancelled);
        if (size < m_minSize)
            return;
        if (m_progress) {
            ScanProgress report;
            report.phase = S::scanCheckingLabel(label);
            report.itemsFound = qint64(items.size());
            report.bytesFound = 0;
            report.currentPath = pathToText(candidate.filename());
            report.fractionCompleted = std::nullopt;
            report.blockedFolders = 0;
            m_progress(report);
        }
        items.emplace_back(QUuid::createUuid(), candidate, size, ScanCategory::browserCache, true,
                           S::detailBrowserCache(label), std::nullopt, false, std::vector<fs::path>{});
    }

    // Every profile of a Chromium-family data folder, searched for each cache
    // subfolder.
    void acceptChromiumProfiles(const char* browser, const fs::path& dataFolder)
    {
        if (!FileSystemUtils::exists(dataFolder))
            return;
        for (const fs::path& profile : FileSystemUtils::childFolders(dataFolder, false, &denials))
            acceptProfile(profile, profileLabel(browser, profile));
    }

    void acceptProfile(const fs::path& profile, const QString& label)
    {
        for (const char* subdir : chromiumCacheSubdirs)
            accept(profile / subdir, label);
    }

    // A browser's caches in a cache folder laid out as the user's is.
    void acceptCacheHome(const LinuxBrowser& browser, const fs::path& cacheHome)
    {
        if (browser.cacheRel)
            accept(cacheHome / browser.cacheRel, QString::fromUtf8(browser.browser));
        if (browser.cacheProfilesRel) {
            const fs::path profiles = cacheHome / browser.cacheProfilesRel;
            if (FileSystemUtils::exists(profiles)) {
                for (const fs::path& profile : FileSystemUtils::childFolders(profiles, false, &denials))
                    accept(profile / browser.profileCacheSubdir, profileLabel(browser.browser, profile));
            }
        }
    }

private:
    const ProgressCallback& m_progress;
    const CancellationQuery& m_isCancelled;
    qint64 m_minSize;
    std::set<std::string> m_tried;
    std::set<std::pair<dev_t, ino_t>> m_folders;
};

} // namespace

const std::vector<BrowserCacheScanner::CacheFolderOwner>& BrowserCacheScanner::linuxCacheOwners()
{
    static const std::vector<CacheFolderOwner> owners = [] {
        std::vector<CacheFolderOwner> list;
        for (const LinuxBrowser& browser : linuxBrowsers) {
            const fs::path rel = browser.cacheRel ? browser.cacheRel : browser.cacheProfilesRel;
            list.push_back({pathToText(*rel.begin()).toLower(),
                            QString::fromUtf8(browser.programs).split(u' ', Qt::SkipEmptyParts)});
        }
        return list;
    }();
    return owners;
}

BrowserCacheScanner::BrowserCacheScanner(std::optional<fs::path> library, std::optional<fs::path> cacheHome,
                                         std::optional<fs::path> configHome, std::optional<fs::path> home)
    : m_library(library ? std::move(*library) : FileSystemUtils::homeLibrary()),
      m_cacheHome(cacheHome ? std::move(*cacheHome) : BaseFolders::cacheHome()),
      m_configHome(configHome ? std::move(*configHome) : BaseFolders::configHome()),
      m_home(home ? std::move(*home) : FileSystemUtils::home())
{
}

std::vector<CleanableItem> BrowserCacheScanner::scan(const ProgressCallback& progress,
                                                     const CancellationQuery& isCancelled) const
{
    BrowserScan scan(progress, isCancelled, minSize);

    for (const BrowserFolder& dir : cacheDirs) {
        throwIfCancelled(isCancelled);
        scan.accept(m_library / "Caches" / dir.rel, QString::fromUtf8(dir.browser));
    }
    for (const char* rel : safariContainerCaches) {
        throwIfCancelled(isCancelled);
        scan.accept(m_library / rel, QStringLiteral("Safari"));
    }
    // No poll inside the profile loops: measuring honours the query, and the
    // next browser's poll ends the scan.
    for (const BrowserFolder& support : chromiumSupport) {
        throwIfCancelled(isCancelled);
        scan.acceptChromiumProfiles(support.browser, m_library / "Application Support" / support.rel);
    }

    // The same browsers' caches where they keep them on Linux, after the
    // Library's, with the same rules. The cache and configuration folders
    // are taken where they really are (a link to another disk is followed
    // here, once); a cache folder that holds the user's own folders is not
    // one.
    const std::optional<fs::path> cacheHome = UserFolders::isUsableCacheFolder(m_cacheHome, FileSystemUtils::home())
        ? FileSystemUtils::resolvedRoot(m_cacheHome, &scan.denials)
        : std::nullopt;
    const std::optional<fs::path> configHome = FileSystemUtils::resolvedRoot(m_configHome, &scan.denials);
    for (const LinuxBrowser& browser : linuxBrowsers) {
        throwIfCancelled(isCancelled);
        if (!cacheHome)
            break;
        scan.acceptCacheHome(browser, *cacheHome);
    }
    for (const LinuxBrowser& browser : linuxBrowsers) {
        if (!browser.configRel || !configHome)
            continue;
        throwIfCancelled(isCancelled);
        const fs::path dataFolder = *configHome / browser.configRel;
        if (browser.configIsProfile)
            scan.acceptProfile(dataFolder, QString::fromUtf8(browser.browser));
        else
            scan.acceptChromiumProfiles(browser.browser, dataFolder);
    }
    for (const SandboxedBrowser& sandboxed : sandboxedBrowsers) {
        throwIfCancelled(isCancelled);
        if (const LinuxBrowser* browser = linuxBrowser(sandboxed.browser))
            scan.acceptCacheHome(*browser, m_home / sandboxed.cacheHome);
    }

    return finishScan(std::move(scan.items), scan.denials, progress, isCancelled);
}

} // namespace dravelyn

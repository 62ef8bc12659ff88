#pragma once
// The scanner of the old-downloads module: entries at the top level of the
// Downloads folder that are installers or archives, whatever their age, and
// the other files not used for staleAfterDays days. Nothing is selected;
// items come back largest first.
//
// A file's last use is its access time; it is stale when that lies strictly before the scan's
// start minus staleAfterDays × 86,400 seconds. Folders (applications and
// installer packages stored as folders among them) and empty files are never
// listed.
//
// Without an injected folder the scanner looks at the home folder's
// Downloads and at the desktop's download folder ("Descargas", …), each once;
// when none of them exists the scan returns nothing at once, without any
// report. scan() blocks; run it through runScan().

#include "DravelynCore/Scanning/Scanner.h"
#include "DravelynPlatform/UserFolders.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace dravelyn {

class DownloadsJunkScanner : public Scanner {
public:
    // The moment a scan starts from; the current time when absent (tests
    // pin it).
    using Clock = std::function<QDateTime()>;

    explicit DownloadsJunkScanner(int staleAfterDays, std::optional<std::filesystem::path> downloads = std::nullopt,
                                  Clock now = {});

    // The home folder's Downloads, then the desktop's download folder, once.
    static std::vector<std::filesystem::path> defaultFolders(const std::filesystem::path& home,
                                                             const UserFolders::Locator& locate = UserFolders::xdgLocation);

    // Lower-case extensions of installers and archives: dmg, pkg, iso, zip,
    // gz, tar, tgz, rar, and the Linux packages deb, rpm, flatpakref,
    // flatpak, snap and run.
    static const QSet<QString>& installerExtensions();

    ModuleKind kind() const override { return ModuleKind::downloadsJunk; }
    int staleAfterDays() const { return m_staleAfterDays; }
    const std::vector<std::filesystem::path>& downloads() const { return m_downloads; }

    using Scanner::scan;
    std::vector<CleanableItem> scan(const ProgressCallback& progress,
                                    const CancellationQuery& isCancelled) const override;

private:
    int m_staleAfterDays;
    std::vector<std::filesystem::path> m_downloads;
    Clock m_now;
};

} // namespace dravelyn

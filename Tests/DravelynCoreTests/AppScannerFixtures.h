#pragma once
// Application bundles and Library folders for the tests of the scanners that
// offer applications.

#include "PlistFixture.h"
#include "TestSupport.h"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace dravelyn::test {

// An application bundle with an Info.plist (binary form) declaring the
// identifier and the executable, and an executable of `bytes` bytes.
inline std::filesystem::path makeApp(const std::filesystem::path& folder, const std::string& fileName,
                                     const std::optional<std::string>& bundleID, std::size_t bytes = 3000)
{
    const std::filesystem::path app = folder / fileName;
    std::string body = "<key>CFBundleExecutable</key><string>main</string>";
    if (bundleID)
        body += "<key>CFBundleIdentifier</key><string>" + *bundleID + "</string>";
    writePlist(app / "Contents" / "Info.plist", body, PlistFormat::binary);
    writeFile(app / "Contents" / "MacOS" / "main", bytes);
    return app;
}

// The allocated bytes of every regular file below `path` (or of the file),
// links not followed: what the scanners' measurement must find.
inline qint64 treeAllocated(const std::filesystem::path& path)
{
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path)))
        return allocated(path);
    qint64 total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.symlink_status().type() == std::filesystem::file_type::regular)
            total += allocated(entry.path());
    }
    return total;
}

// Points $HOME at another folder for one test, and back afterwards.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) : m_old(qgetenv("HOME"))
    {
        qputenv("HOME", QByteArray::fromStdString(home.string()));
    }
    ~ScopedHome() { qputenv("HOME", m_old); }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    QByteArray m_old;
};

} // namespace dravelyn::test

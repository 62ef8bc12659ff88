#include "TestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn::test {

namespace {
bool underRefusedPrefix(const fs::path& path)
{
    const std::string text = fs::weakly_canonical(path).string();
    for (const char* prefix : {"/tmp", "/var", "/private"}) {
        const std::string p(prefix);
        if (text == p || text.rfind(p + "/", 0) == 0)
            return true;
    }
    return false;
}
} // namespace

fs::path fixtureRoot()
{
    static const fs::path root = [] {
        if (const char* configured = std::getenv("DRAVELYN_FIXTURE_ROOT"); configured && *configured) {
            fs::path candidate(configured);
            if (!underRefusedPrefix(candidate))
                return candidate;
        }
        const passwd* pw = getpwuid(getuid());
        return fs::path(pw && pw->pw_dir ? pw->pw_dir : "/root") / ".dravelyn-test-fixtures";
    }();
    return root;
}

FixtureDir::FixtureDir()
{
    m_path = fixtureRoot() / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    fs::create_directories(m_path);
}

FixtureDir::~FixtureDir()
{
    std::error_code ec;
    // Give back any permission a test took away, so that removal can finish.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

void writeFile(const fs::path& path, std::size_t bytes, char fill)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(std::min<std::size_t>(bytes, 1 << 16), fill);
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, block.size());
        out.write(block.data(), std::streamsize(n));
        bytes -= n;
    }
}

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool existsHere(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

qint64 allocated(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return qint64(st.st_blocks) * 512;
}

} // namespace dravelyn::test

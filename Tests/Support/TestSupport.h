#pragma once
// Helpers shared by the tests.

#include <filesystem>

namespace dravelyn::test {

// A fresh, empty folder for one test's files, outside the prefixes the
// cleaner refuses (/tmp, /var, /private), removed by the destructor.
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

// The folder fixtures are made in: the build tree when it lies outside the
// refused prefixes, else a folder under the real home.
std::filesystem::path fixtureRoot();

// Writes `bytes` bytes to a new file, creating missing parent folders.
void writeFile(const std::filesystem::path& path, std::size_t bytes, char fill = 'x');

} // namespace dravelyn::test

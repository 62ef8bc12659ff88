// HEIF files built box by box: how items are located, and locations that
// claim more than their bytes.

#include "DravelynPlatform/HeifLayout.h"
#include "DravelynPlatform/UniqueFd.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <string>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

std::string bigEndian(uint64_t value, int size)
{
    std::string out;
    for (int i = size - 1; i >= 0; --i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

std::string box(const std::string& type, const std::string& body)
{
    return bigEndian(8 + body.size(), 4) + type + body;
}

std::string fullBox(const std::string& type, int version, const std::string& body)
{
    return box(type, bigEndian(uint64_t(version), 1) + std::string(3, '\0') + body);
}

// A HEIC file whose meta box holds `metaChildren`.
std::string heicFile(const std::string& metaChildren)
{
    return box("ftyp", "heic" + bigEndian(0, 4) + "mif1heic")
        + fullBox("meta", 0, fullBox("hdlr", 0, bigEndian(0, 4) + "pict" + std::string(13, '\0')) + metaChildren);
}

// One grid item, id 1, whose description lies in the meta box's idat: a
// 1 × 1 grid with a `width` × `height` canvas (16-bit fields).
std::string gridItemInfo()
{
    return fullBox("iinf", 0, bigEndian(1, 2) + fullBox("infe", 2, bigEndian(1, 2) + bigEndian(0, 2) + "grid" + '\0'));
}
std::string gridDescription(uint16_t width, uint16_t height)
{
    return std::string(4, '\0') + bigEndian(width, 2) + bigEndian(height, 2);
}

// An `iloc` box of version 1 placing item 1 in idat by `extents` (offset
// and length pairs), with fields of `offsetSize` and `lengthSize` bytes.
std::string gridLocation(int offsetSize, int lengthSize, const std::vector<std::pair<uint64_t, uint64_t>>& extents)
{
    std::string body = bigEndian(uint64_t(offsetSize << 12 | lengthSize << 8), 2) + bigEndian(1, 2);
    body += bigEndian(1, 2) + bigEndian(1, 2) + bigEndian(0, 2) + bigEndian(extents.size(), 2);
    for (const auto& [offset, length] : extents)
        body += bigEndian(offset, offsetSize) + bigEndian(length, lengthSize);
    return fullBox("iloc", 1, body);
}

// `items` items whose every field size is 0, each declaring 65,535
// extents that take no byte of the file: under 5 KB that once cost
// about a gibibyte to read.
std::string extentBomb(int items)
{
    std::string body = bigEndian(0, 2) + bigEndian(uint64_t(items), 2);
    for (int id = 1; id <= items; ++id)
        body += bigEndian(uint64_t(id), 2) + bigEndian(0, 2) + bigEndian(0xFFFF, 2);
    return heicFile(fullBox("iloc", 0, body));
}

bool fits(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && HeifLayout::fitsWithin(fd.get(), 4096 * 4096);
}

} // namespace

TEST(HeifLayout, ItemsAreLocatedByTheirFirstExtentAndCountsTheBoxCannotHoldAreRefused)
{
    test::FixtureDir dir;
    const std::string small = gridDescription(256, 256);
    const std::string huge = gridDescription(65535, 65535);
    const std::string idat = box("idat", small + huge);
    struct Case {
        const char* name;
        std::string file;
        bool fits;
    };
    const Case cases[] = {
        {"one extent", heicFile(gridItemInfo() + gridLocation(4, 4, {{0, 8}}) + idat), true},
        {"the canvas too big", heicFile(gridItemInfo() + gridLocation(4, 4, {{8, 8}}) + idat), false},
        {"a second extent follows", heicFile(gridItemInfo() + gridLocation(4, 4, {{0, 8}, {8, 8}}) + idat), true},
        {"8-byte fields", heicFile(gridItemInfo() + gridLocation(8, 8, {{0, 8}}) + idat), true},
        {"no length field", heicFile(gridItemInfo() + gridLocation(4, 0, {{0, 0}}) + idat), true},
        // A length of 0 runs to the end: nothing can follow it.
        {"no length field, two extents", heicFile(gridItemInfo() + gridLocation(4, 0, {{0, 0}, {8, 0}}) + idat),
         false},
        {"2-byte fields", heicFile(gridItemInfo() + gridLocation(2, 4, {{0, 8}}) + idat), false},
        {"extent bomb", extentBomb(800), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".heic");
        test::writeText(path, c.file);
        EXPECT_EQ(fits(path), c.fits);
    }
}

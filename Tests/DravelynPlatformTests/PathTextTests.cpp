// Extensions and names as the scanners judge them.

#include "DravelynPlatform/PathText.h"

#include <gtest/gtest.h>

using namespace dravelyn;

// Each case checks both functions on one path: the extension comes only from the last component,
// so dir.d/file has none, a trailing dot gives an empty extension and is dropped from the stem,
// and .hidden gives extension hidden with an empty stem.
TEST(PathText, ExtensionIsTheLowerCasedTextAfterTheLastDot)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* stem;
    };
    const Case cases[] = {
        {"/d/Photo.JPG", "jpg", "Photo"},
        {"/d/scan.Tif", "tif", "scan"},
        {"/d/archive.tar.gz", "gz", "archive.tar"},
        {"/d/photo.jpg.zip", "zip", "photo.jpg"},
        {"/d/notes", "", "notes"},
        {"/d/trailing.", "", "trailing"},
        {"/d/.hidden", "hidden", ""},
        {"/d/Screenshot.png", "png", "Screenshot"},
        {"/d/dir.d/file", "", "file"},
        {"/d/GRABACIÓN.MOV", "mov", "GRABACIÓN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // fromUtf8 lets the accented name compare as Unicode text.
        EXPECT_EQ(lowercasedExtension(c.path), QString::fromUtf8(c.extension));
        EXPECT_EQ(nameWithoutExtension(c.path), QString::fromUtf8(c.stem));
    }
}

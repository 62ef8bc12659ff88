// Names compared as the user sorts them, letter case aside.

#include "DravelynPlatform/LocalizedCompare.h"

#include <gtest/gtest.h>

using namespace dravelyn;

TEST(LocalizedCompare, LetterCaseAsideNamesCompareInOrder)
{
    EXPECT_EQ(LocalizedCompare::caseInsensitive("Editor.app", "editor.APP"), 0);
    EXPECT_LT(LocalizedCompare::caseInsensitive("alpha", "Beta"), 0);
    EXPECT_GT(LocalizedCompare::caseInsensitive("beta", "Alpha"), 0);
    EXPECT_LT(LocalizedCompare::caseInsensitive("Zeta", "zz"), 0);
}

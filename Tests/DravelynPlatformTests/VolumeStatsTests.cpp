/*
 * Checks that volumeCapacity gives a positive total, with available between zero and total, for an
 * existing folder, and nothing for a missing path or an empty one.
 */
#include "DravelynPlatform/VolumeStats.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace dravelyn;

TEST(VolumeStats, CapacityOfAFolderAndOfNothing)
{
    test::FixtureDir dir;
    const std::optional<VolumeCapacity> capacity = volumeCapacity(dir.path());
    ASSERT_TRUE(capacity);
    EXPECT_GT(capacity->total, 0);
    EXPECT_GE(capacity->available, 0);
    EXPECT_LE(capacity->available, capacity->total);
    EXPECT_FALSE(volumeCapacity(dir / "missing"));
    EXPECT_FALSE(volumeCapacity({}));
}

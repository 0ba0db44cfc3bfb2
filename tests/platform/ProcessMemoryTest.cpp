/*
 * Feeds sample texts to the two parsers of resident memory, which give no value when the figure is
 * missing or not a number, then reads the figure of the running process.
 */
#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>

using namespace vyr::platform;

TEST(ProcessMemoryTest, TheResidentSetComesFromStatmElseStatus)
{
    // The second field counts pages: 250 * 4096 = 1024000 bytes.
    EXPECT_EQ(residentBytesFromStatm("1000 250 30 4 0 60 0\n", 4096), std::optional<uint64_t>(250u * 4096u));
    EXPECT_FALSE(residentBytesFromStatm("1000", 4096));
    EXPECT_FALSE(residentBytesFromStatm("", 4096));
    EXPECT_FALSE(residentBytesFromStatm("1000 x", 4096));
    EXPECT_EQ(residentBytesFromStatus("Name:\tx\nVmRSS:\t  2048 kB\nVmSwap: 0 kB\n"),
              std::optional<uint64_t>(2048u * 1024u));
    EXPECT_FALSE(residentBytesFromStatus("Name:\tx\n"));
    EXPECT_FALSE(residentBytesFromStatus("VmRSS: lots kB\n"));
    // This process has pages in memory.
    const std::optional<uint64_t> own = processWorkingSetBytes();
    ASSERT_TRUE(own);
    EXPECT_GT(*own, 0u);
}

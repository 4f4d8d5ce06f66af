// The runner gives each test a process of its own, with a filter that picks several tests too.
#include <Host/HostTest.h>

namespace {

int mTestsSeen = 0;

// Each finds the global as the program started, whichever runs first.
TEST(FreshProcess, First) { EXPECT_EQ(mTestsSeen++, 0); }
TEST(FreshProcess, Second) { EXPECT_EQ(mTestsSeen++, 0); }

}  // namespace

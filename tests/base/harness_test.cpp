// Checks that the test harness itself behaves as the build promises: test
// programs run under Wine, and undefined behaviour stops the program.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Harness, RunsAsWindowsProgram) {
  EXPECT_NE(GetCurrentProcessId(), 0u);
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(sizeof(wchar_t), 2u);
}

TEST(Harness, UndefinedBehaviourTraps) {
  volatile int big = 0x7fffffff;
  EXPECT_DEATH({ volatile int r = big + 1; (void)r; }, "");
}

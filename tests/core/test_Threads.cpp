#include "recording/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using tiprex::recording::ThreadBudget;

// OMP_NUM_THREADS as numeric libraries read it: the first number of a list; anything that
// is not a positive number leaves the machine's cores; never more than the cores.
TEST(ThreadBudget, FollowsOmpNumThreads) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    const char* value;  // nullptr: unset
    unsigned expected;
  };
  const Case cases[] = {
      {nullptr, cores}, {"1", 1},          {" 1 ", 1},         {"1,4", 1},     {"0", cores},
      {"", cores},      {"two", cores},    {"1x", cores},      {"-1", cores},  {"99999999999999999999", cores},
      {"100000", cores},
  };
  for (const Case& c : cases) {
    if (c.value) ::setenv("OMP_NUM_THREADS", c.value, 1);
    else ::unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(ThreadBudget(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("OMP_NUM_THREADS");
}

}  // namespace

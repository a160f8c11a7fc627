#include "recording/Threads.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace tiprex::recording {

unsigned ThreadBudget() noexcept {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // OMP_NUM_THREADS is a number, or a list of them for nested levels ("4,2"): the first
  // is this level's. Anything else (empty, 0, text, absurdly large) leaves the cores.
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr) return cores;
  unsigned long n = 0;
  const char* p = text;
  while (*p == ' ') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && n <= cores) n = n * 10 + static_cast<unsigned long>(*p++ - '0');
  while (*p == ' ') ++p;
  if (p == digits || (*p != '\0' && *p != ',') || n == 0) return cores;
  return static_cast<unsigned>(std::min<unsigned long>(n, cores));
}

}  // namespace tiprex::recording

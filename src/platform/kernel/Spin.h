// A short, time-bounded busy wait before a thread goes to sleep.
#pragma once

#include <chrono>
#include <thread>

#include "platform/kernel/kernel.h"

// Spins until ready() or about 50 microseconds have passed; true if ready.
template <typename Ready>
bool SpinUntil(Ready ready) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::microseconds(50);
  for (int i = 0;; ++i) {
    if (ready()) return true;
    if ((i & 63) == 63) {
      if (clock::now() >= until) return false;
      std::this_thread::yield();  // two cores: let the other side run
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

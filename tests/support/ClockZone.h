// The clock's zone (TZ) for one test: set as it likes, put back as it was
// when the test ends.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace qvtest {

class ClockZone {
 public:
  ClockZone() {
    const char* now = getenv("TZ");
    had_ = now != nullptr;
    if (now) saved_ = now;
  }
  ~ClockZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ClockZone(const ClockZone&) = delete;
  ClockZone& operator=(const ClockZone&) = delete;

  void Set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace qvtest

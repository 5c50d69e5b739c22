#include "core/EventNeeds.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "core/SafeText.h"
#include "platform/kernel/Log.h"

namespace {

// Handlers that have reported a dropped line; any window's thread may drop one.
std::mutex gReportedLock;
std::unordered_set<std::string> gReported;

}  // namespace

bool QvRequire(const QvEventFields& event, std::initializer_list<QvNeed> needs, const char* handler) {
  const char* missing = nullptr;
  for (const QvNeed& need : needs) {
    if (!need.value) {
      missing = need.what;
      break;
    }
  }
  if (!missing) return true;
  {
    std::lock_guard<std::mutex> g(gReportedLock);
    if (!gReported.insert(handler).second) return false;
  }
  Log(LogLevel::kWarning, "%s: line without its %s dropped (further ones silently): %s", handler,
      missing, event.raw ? SafeText(event.raw).c_str() : "(not from the server)");
  return false;
}

void QvForgetDropReports() {
  std::lock_guard<std::mutex> g(gReportedLock);
  gReported.clear();
}

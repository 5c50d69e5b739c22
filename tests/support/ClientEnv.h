// A settings directory and a data directory (logs) of the test's own, and
// no secret service: the
// session bus points at a socket that does not exist, so the keyring fails
// at once and the password falls back to the settings file.
#pragma once

#include <string>

#include "support/Fixtures.h"

namespace qvtest {

class ClientEnv {
 public:
  ClientEnv()
      : config_("XDG_CONFIG_HOME", dir_ / "config"),
        data_("XDG_DATA_HOME", dir_ / "data"),
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus-here")) {}

  bool ok() const { return dir_.ok(); }
  std::string ConfigDir() const { return dir_ / "config"; }
  std::string SettingsFile() const { return ConfigDir() + "/Qelvo.prefs"; }
  std::string LogsDir() const { return dir_ / "data/qelvo/logs"; }

 private:
  TempDir dir_{"qelvo-client"};
  ScopedEnv config_, data_, bus_;
};

}  // namespace qvtest

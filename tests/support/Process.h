// Server processes for end-to-end tests: a free loopback port, a program
// started in a folder of its own with its output in a file and no core file,
// and a bounded stop by pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TestSocket.h"

// A port nobody listens on right now; another process may still take it
// before the server binds it, which its start must notice and retry.
int FreeLoopbackPort();

// Starts argv[0] (a full path) with argv in dir, stdin from /dev/null,
// stdout and stderr to output (truncated), core files off; -1 when it could
// not be started.
pid_t SpawnServer(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& output);

// SIGTERM, SIGKILL once bound has passed, reaped; *pid becomes -1.
void StopServer(pid_t* pid, Millis bound = Millis(5000));

// True, and the pid reaped, once the process has ended.
bool ServerExited(pid_t* pid);

std::string ReadWholeFile(const std::string& path);

// Files that come with the program: beside the binary in a build folder, or
// in <prefix>/share/qelvo once installed.
#pragma once

#include <string>

// The path of the program's file name, or "" when it is in neither place.
std::string FindProgramFile(const char* name);

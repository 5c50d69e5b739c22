// Names of conversation log files and folders, made of names from the
// network (nicks, channels, the network's own name). Each is one path
// component that no name can turn into another place: no "/", NUL or
// control byte, never "." or "..", never hidden. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/CaseMapping.h"

// The most bytes a made name has, ".log" included.
inline constexpr size_t kLogNameBytes = 200;

// The folder of a network (or server): the name folded as the server folds
// names, then escaped. Names equal under mapping give one folder, different
// ones different folders (up to the length bound).
std::string LogFolderName(CaseMapping mapping, std::string_view name);
// The file of a conversation in that folder: the same, ending in ".log".
std::string LogFileName(CaseMapping mapping, std::string_view name);

/*
 * Looks up a program's data file by name, first in the folder of the running binary and then in
 * ../share/qelvo next to it. The tests place real files around the test binary itself, found
 * through /proc/self/exe, and remove them when the scope ends.
 */
#include "platform/storage/ProgramFiles.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path ProgramFolder() {
  char exe[PATH_MAX];
  // readlink adds no terminating zero, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  return fs::path(exe).parent_path();
}

// A file made for one test where the program looks, gone after it.
struct PlacedFile {
  explicit PlacedFile(fs::path p) : path(std::move(p)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x\n";
  }
  ~PlacedFile() { fs::remove(path); }
  fs::path path;
};

TEST(ProgramFiles, FoundBesideTheBinaryFirstThenInShare) {
  fs::path dir = ProgramFolder();
  ASSERT_FALSE(dir.empty());
  // The process id keeps test runs going on at the same time from seeing each other's files.
  std::string name = "programfiles-" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(FindProgramFile(name.c_str()), "");
  {
    PlacedFile installed(dir / ".." / "share" / "qelvo" / name);
    EXPECT_EQ(fs::path(FindProgramFile(name.c_str())), installed.path);
    // Both files exist from here on, so this shows which place wins.
    PlacedFile beside(dir / name);
    EXPECT_EQ(fs::path(FindProgramFile(name.c_str())), beside.path);
  }
  EXPECT_EQ(FindProgramFile(name.c_str()), "");
}

TEST(ProgramFiles, AFolderOrNoNameIsNotAFile) {
  fs::path dir = ProgramFolder();
  std::string name = "programfiles-dir-" + std::to_string(getpid());
  fs::create_directories(dir / name);
  EXPECT_EQ(FindProgramFile(name.c_str()), "");
  fs::remove(dir / name);
  EXPECT_EQ(FindProgramFile(""), "");
  EXPECT_EQ(FindProgramFile(nullptr), "");
}

}  // namespace

/*
 * Feeds files of "KEY type value" lines to the reader, checker and writer, and compares results,
 * printed diagnostics and the bytes left on disk. The write tests also list the directory, since a
 * write goes through a temporary file that should be gone afterwards. Cases that need a size limit
 * or another user run in a forked child, because those changes last for the life of a process; the
 * parent judges the wait status and then inspects the files. The last tests cover finding the
 * settings directory and building paths in a buffer of fixed size.
 */
#include "platform/storage/TypedKeyFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/SettingsDirectory.h"
#include "support/Fixtures.h"

namespace {

using qvtest::ReadFile;
using qvtest::ScopedEnv;
using qvtest::TempDir;
using qvtest::WriteFile;

// Sorted because readdir promises no order. Comparing the whole list with {"prefs"} also shows
// that no temporary file was left behind.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs body in a child process; returns its wait status. Killed after 30 s.
int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so the
  // child neither runs the parent's cleanup nor prints its pending output again.
  if (pid == 0) _exit(body());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // Polling instead of a blocking wait lets the deadline be checked every few milliseconds.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, so no zombie stays behind and the status shows SIGKILL to the
      // caller.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}


// What a read of one key should give: "" for not set, "!" for wrong kind,
// otherwise the value as text.
struct KeyWant {
  const char* key;
  TypedKind kind;
  std::string value;
};

// Found strings get a leading "=", so an empty string reads as "=" and cannot be taken for a key
// that is not set, nor a string "!" for a wrong kind.
std::string ReadAsText(const TypedKeyFile& file, const KeyWant& want) {
  TypedValue v;
  switch (file.ReadKind(want.key, want.kind, &v)) {
    case TypedKeyFile::Result::NotSet: return "";
    case TypedKeyFile::Result::WrongKind: return "!";
    case TypedKeyFile::Result::Unreadable: return "unreadable";
    case TypedKeyFile::Result::Found: break;
  }
  if (v.kind == TypedKind::Int32) return std::to_string(v.int32Value);
  if (v.kind == TypedKind::UInt32) return std::to_string(v.uint32Value);
  return "=" + v.text;
}

TEST(TypedKeyFile, HostileFilesLoadEveryGoodKey) {
  const std::string tenMegabytes(10 * 1024 * 1024, 'x');
  using namespace std::string_literals;
  // The s suffix makes a std::string of the full length; as a plain C string the text would end at
  // its first byte, a zero. It holds two line ends, which is why the case below expects two
  // skipped lines.
  const std::string junk = "\x00\x01\xff\xfe\x7f\x1b[2J\x00\n\x80\x81 junk \xc0\n"s;
  using K = TypedKind;
  struct Case {
    const char* name;
    std::string content;
    int skipped;  // lines Check reports
    std::vector<KeyWant> want;
  };
  // A line counts as skipped when it cannot be used at all. A well-formed line of another type is
  // not skipped; only the read finds the mismatch. 4294967296 is one more than a uint32 holds, so
  // that line is skipped. A last line without LF is not used either, since "70" may be the start
  // of 7000. In the duplicates case the two skipped are the bad PORT line and the second NICK; the
  // later good PORT still counts.
  const std::vector<Case> cases = {
      {"plain", "NICK string ann\nPORT int32 7000\nCHARSET uint32 25\n", 0,
       {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, "7000"}, {"CHARSET", K::UInt32, "25"}}},
      {"binary junk", "NICK string ann\n" + junk + "PORT int32 7000\n", 2,
       {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, "7000"}}},
      {"10 MB line", "NICK string ann\n" + tenMegabytes + "\nPORT int32 7000\n", 1,
       {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, "7000"}}},
      {"10 MB value", "PORT int32 1" + std::string(10 * 1024 * 1024, '1') + "\nNICK string ann\n", 1,
       {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, ""}}},
      {"10 MB without LF", "NICK string ann\n" + tenMegabytes, 1, {{"NICK", K::String, "=ann"}}},
      {"huge number", "PORT int32 99999999999999999999999\nCHARSET uint32 4294967296\nNICK string ann\n", 2,
       {{"PORT", K::Int32, ""}, {"CHARSET", K::UInt32, ""}, {"NICK", K::String, "=ann"}}},
      {"wrong type", "PORT string 7000\nCHARSET int32 3\nNICK uint32 5\n", 0,
       {{"PORT", K::Int32, "!"}, {"CHARSET", K::UInt32, "!"}, {"NICK", K::String, "!"}}},
      {"truncated last line", "NICK string ann\nPORT int32 70", 1,
       {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, ""}}},
      {"duplicates: first good line counts", "NICK string ann\nPORT int32 x\nNICK string bob\nPORT int32 7000\n",
       2, {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, "7000"}}},
      {"CR LF lines", "NICK string ann\r\nPORT int32 7000\r\n", 0,
       {{"NICK", K::String, "=ann"}, {"PORT", K::Int32, "7000"}}},
      {"comments and blanks", "# settings\n\n   \nNICK string ann\n", 0, {{"NICK", K::String, "=ann"}}},
      {"unknown type and keys", "NICK blob ann\nFOO int32 1\n", 1,
       {{"NICK", K::String, ""}, {"FOO", K::Int32, "1"}}},
      {"empty", "", 0, {{"NICK", K::String, ""}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "prefs";
    WriteFile(path, c.content);
    TypedKeyFile file(path.c_str());
    // Check prints one line for each line it skips, so the number of line ends captured must equal
    // the count it returns.
    testing::internal::CaptureStdout();
    int skipped = file.Check();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(skipped, c.skipped) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.skipped) << out;
    EXPECT_EQ(out.find("junk"), std::string::npos) << "diagnostics never echo contents";
    for (const KeyWant& w : c.want) {
      SCOPED_TRACE(w.key);
      // Keeps anything the read may print out of the test's own output.
      testing::internal::CaptureStdout();
      EXPECT_EQ(ReadAsText(file, w), w.value);
      testing::internal::GetCapturedStdout();
    }
  }
}

TEST(TypedKeyFile, MissingFileIsUnreadableAndWriteCreatesIt) {
  TempDir dir;
  TypedKeyFile file((dir / "prefs").c_str());
  TypedValue v;
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(file.Read("NICK", &v), TypedKeyFile::Result::Unreadable);
  // A missing file has no bad lines, so the count is 0 even though a read calls it unreadable.
  EXPECT_EQ(file.Check(), 0);
  ASSERT_TRUE(file.Write("NICK", TypedValue::String("ann")));
  EXPECT_EQ(ReadFile(dir / "prefs"), "NICK string ann\n");
}

TEST(TypedKeyFile, WriteReplacesOnlyTheKeysLines) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  // The new line takes the place of the key's first line, and its other lines go, even bad ones or
  // those of another type. Case, longer names and a leading space all make a different key, so
  // such lines stay. With a cut last line of another key the new line goes before it: put after "B
  // int32 2", it would run on into that value. Kept lines hold on to their CR, but the new one
  // ends in a bare LF.
  const std::vector<Case> cases = {
      {"empty", "", "NICK string ann\n"},
      {"appended", "A int32 1\n", "A int32 1\nNICK string ann\n"},
      {"replaced in place, duplicates dropped", "A int32 1\nNICK string x\nB int32 2\nNICK string y\nC int32 3\n",
       "A int32 1\nNICK string ann\nB int32 2\nC int32 3\n"},
      {"bad and wrong-typed lines of the key replaced", "NICK int32 5\nNICK string a\\q\n", "NICK string ann\n"},
      {"lines not understood kept", "# mine\n\xff\x01 junk\n\nnick string lower\nNICKNAME string z\n NICK x\n",
       "# mine\n\xff\x01 junk\n\nnick string lower\nNICKNAME string z\n NICK x\nNICK string ann\n"},
      {"cut last line of another key stays last and cut", "A int32 1\nB int32 2",
       "A int32 1\nNICK string ann\nB int32 2"},
      {"cut last line of the key replaced", "A int32 1\nNICK string an", "A int32 1\nNICK string ann\n"},
      {"CR LF kept", "A int32 1\r\nNICK string x\r\n", "A int32 1\r\nNICK string ann\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "prefs";
    WriteFile(path, c.before);
    TypedKeyFile file(path.c_str());
    ASSERT_TRUE(file.Write("NICK", TypedValue::String("ann")));
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{"prefs"});
  }
}

TEST(TypedKeyFile, OverlongLineKeptByteForByte) {
  TempDir dir;
  std::string path = dir / "prefs";
  // Starts like a line of the key but is far too long to be taken as one, so the write must pass
  // it through and replace the short NICK line after it.
  std::string big = "NICK string " + std::string(10 * 1024 * 1024, 'q');
  big[5000] = '\x01';
  WriteFile(path, "A int32 1\n" + big + "\nNICK string old\n");
  TypedKeyFile file(path.c_str());
  ASSERT_TRUE(file.Write("NICK", TypedValue::String("ann")));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 10 MB strings on a mismatch.
  EXPECT_TRUE(ReadFile(path) == "A int32 1\n" + big + "\nNICK string ann\n");
  TypedValue v;
  ASSERT_EQ(file.ReadKind("NICK", TypedKind::String, &v), TypedKeyFile::Result::Found);
  EXPECT_EQ(v.text, "ann");
}

TEST(TypedKeyFile, RefusesWhatItCouldNotReadBack) {
  TempDir dir;
  std::string path = dir / "prefs";
  WriteFile(path, "A int32 1\n");
  TypedKeyFile file(path.c_str());
  // A space ends the key in a line, so this one would read back as the key BAD.
  EXPECT_FALSE(file.Write("BAD KEY", TypedValue::Int32(1)));
  // The value alone is as long as the line limit, so with "NICK string " in front the line is 12
  // characters over.
  EXPECT_FALSE(file.Write("NICK", TypedValue::String(std::string(kTypedKeyMaxLine, 'x').c_str())));
  EXPECT_EQ(ReadFile(path), "A int32 1\n");
  EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{"prefs"});
}

TEST(TypedKeyFile, FileIsTheUsersAlone) {
  TempDir dir;
  std::string path = dir / "prefs";
  // With no umask to take bits away, a mode of 0600 can only come from the code under test.
  mode_t old = umask(0);
  TypedKeyFile file(path.c_str());
  ASSERT_TRUE(file.CreateIfMissing());
  EXPECT_EQ(ModeOf(path), 0600u);
  WriteFile(path, "A int32 1\n");
  // Opens the file to others, so that the write below has to bring the mode back to 0600.
  chmod(path.c_str(), 0644);
  EXPECT_TRUE(file.CreateIfMissing());
  EXPECT_EQ(ReadFile(path), "A int32 1\n") << "creating never truncates";
  ASSERT_TRUE(file.Write("B", TypedValue::Int32(2)));
  EXPECT_EQ(ModeOf(path), 0600u);
  umask(old);
}

// A write that dies half way (killed by SIGXFSZ at the file size limit)
// leaves the old file whole; its temporary file does not disturb later
// reads and writes.
TEST(TypedKeyFile, CrashDuringWriteKeepsOldFile) {
  TempDir dir;
  std::string path = dir / "prefs";
  std::string before = "A string " + std::string(300, 'a') + "\nNICK string old\n";
  WriteFile(path, before);
  TypedKeyFile file(path.c_str());
  int status = RunInChild([&] {
    // The file to be written is 326 bytes, so the write meets the 100-byte limit part of the way
    // through. The limit holds in the child only.
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    file.Write("NICK", TypedValue::String("ann"));
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(DirEntries(dir.Path()).size(), 2u) << "the dead write's temporary file is left";

  TypedValue v;
  ASSERT_EQ(file.ReadKind("NICK", TypedKind::String, &v), TypedKeyFile::Result::Found);
  EXPECT_EQ(v.text, "old");
  // Runs in the parent, without the limit and with the dead write's temporary file still there, so
  // the leftover must not block a new write.
  ASSERT_TRUE(file.Write("NICK", TypedValue::String("ann")));
  ASSERT_EQ(file.ReadKind("NICK", TypedKind::String, &v), TypedKeyFile::Result::Found);
  EXPECT_EQ(v.text, "ann");
}

// A full disk (the size limit with SIGXFSZ ignored: writes fail with
// EFBIG) fails the write and leaves no trace.
TEST(TypedKeyFile, FullDiskFailsCleanly) {
  TempDir dir;
  std::string path = dir / "prefs";
  std::string before = "A string " + std::string(300, 'a') + "\nNICK string old\n";
  WriteFile(path, before);
  TypedKeyFile file(path.c_str());
  int status = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Zero stands for the expected outcome, a refused write; a write that claims success makes the
    // child exit with 1.
    return file.Write("NICK", TypedValue::String("ann")) ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report failure";
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{"prefs"});
}

// No temporary file can be made: the write fails, the file stays. Root
// ignores directory modes, so the child then runs as nobody.
TEST(TypedKeyFile, ReadOnlyDirectoryFailsCleanly) {
  TempDir dir;
  // Others need search permission here, or the child running as nobody could not reach the folder
  // inside.
  chmod(dir.Path().c_str(), 0711);
  std::string sub = dir / "ro";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string path = sub + "/prefs";
  WriteFile(path, "NICK string old\n");
  chmod(path.c_str(), 0600);
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(sub.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  }
  // The owner can still list and enter the folder, so reading works, but can create or rename
  // nothing in it.
  ASSERT_EQ(chmod(sub.c_str(), 0500), 0);
  TypedKeyFile file(path.c_str());
  int status = RunInChild([&] {
    // The group has to go first: once the user id is dropped, the process may no longer change its
    // group. The exit codes tell the failures apart: 2 for the switch of user, 3 for the read, 1
    // for a write that went through.
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return 2;
    TypedValue v;
    if (file.ReadKind("NICK", TypedKind::String, &v) != TypedKeyFile::Result::Found) return 3;
    return file.Write("NICK", TypedValue::String("ann")) ? 1 : 0;
  });
  // Write permission comes back before the checks that can end the test early, so the folder can
  // be emptied when the test is over.
  chmod(sub.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), "NICK string old\n");
  EXPECT_EQ(DirEntries(sub), std::vector<std::string>{"prefs"});
}

TEST(SettingsDirectory, FindsAndCreatesTheUsersDirectory) {
  TempDir dir;
  char out[512];
  {
    // None of these three levels exists yet, so Find has to create the parents as well.
    std::string xdg = dir / "a/b/config";
    ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
    ASSERT_TRUE(SettingsDirectory::Find(out, sizeof out));
    EXPECT_EQ(std::string(out), xdg);
    EXPECT_EQ(ModeOf(xdg), 0700u);
    ASSERT_TRUE(SettingsDirectory::PathFor("Qelvo.prefs", out, sizeof out));
    EXPECT_EQ(std::string(out), xdg + "/Qelvo.prefs");
  }
  // Each of these values is passed over, the relative path too, and the directory becomes .config
  // under HOME.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv env("XDG_CONFIG_HOME", xdg);
    ScopedEnv home("HOME", dir.Path().c_str());
    ASSERT_TRUE(SettingsDirectory::Find(out, sizeof out));
    EXPECT_EQ(std::string(out), dir / ".config");
    EXPECT_EQ(ModeOf(dir / ".config"), 0700u);
  }
}

TEST(SettingsDirectory, PathThatDoesNotFitIsRefusedNotCut) {
  TempDir dir;
  // Split into two names of 200 because Linux file systems commonly allow at most 255 bytes in one
  // name.
  std::string xdg = dir.Path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
  char out[512];
  // Takes off the terminating zero and the slash before the name. A directory of 420 bytes leaves
  // 512 - 1 - 420 - 1 = 90, and 420 + 1 + 90 fills the 511 usable characters exactly.
  size_t room = sizeof out - 1 - xdg.size() - 1;  // bytes left for the name
  EXPECT_TRUE(SettingsDirectory::PathFor(std::string(room, 'n').c_str(), out, sizeof out));
  EXPECT_EQ(std::strlen(out), sizeof out - 1);
  // One character more must fail and leave an empty string, so that a caller who ignores the
  // result does not use a path cut short.
  EXPECT_FALSE(SettingsDirectory::PathFor(std::string(room + 1, 'n').c_str(), out, sizeof out));
  EXPECT_STREQ(out, "");
  char small[8];
  EXPECT_FALSE(SettingsDirectory::Find(small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace

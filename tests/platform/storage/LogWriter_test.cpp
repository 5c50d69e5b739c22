/*
 * Runs a log writer against real folders and reads back the files it leaves, their modes and the
 * messages it reports. Lines are handed over with Append and are looked for on disk only after
 * Flush or after the writer has ended. Reports collects messages under a lock, and each test
 * declares it before the writer so that it outlives the callback the writer holds. The failure
 * tests set up links, pipes, a size limit or a file in place of a folder, and expect one message
 * for each log that fails.
 */
#include "platform/storage/LogWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/Fixtures.h"

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

namespace {

// Uses lstat, so a link would show its own mode and not that of its target. A path that is missing
// gives 0, which matches none of the expected modes.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What the writer reported, read from the test's thread.
struct Reports {
  std::mutex lock;
  std::vector<std::string> lines;
  // The function returned keeps a pointer to this object, so the object must stay in place for as
  // long as the writer may report.
  LogWriter::Report Sink() {
    return [this](const std::string& m) {
      std::lock_guard<std::mutex> hold(lock);
      lines.push_back(m);
    };
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
};

TEST(LogWriter, AppendsLinesToPrivateFilesInPrivateFolders) {
  TempDir dir;
  const std::string base = dir / "data/qelvo/logs";
  Reports reports;
  {
    LogWriter writer(base, reports.Sink());
    writer.Append("net", "#a.log", "one");
    writer.Append("net", "#a.log", "two");
    writer.Append("net", "bob.log", "hi bob");
    writer.Flush();
    EXPECT_EQ(ReadFile(base + "/net/#a.log"), "one\ntwo\n");
    writer.Append("net", "#a.log", "three");
  }  // the last line goes out as the writer ends
  EXPECT_EQ(ReadFile(base + "/net/#a.log"), "one\ntwo\nthree\n");
  EXPECT_EQ(ReadFile(base + "/net/bob.log"), "hi bob\n");
  EXPECT_EQ(ModeOf(base), 0700u);
  EXPECT_EQ(ModeOf(base + "/net"), 0700u);
  EXPECT_EQ(ModeOf(base + "/net/#a.log"), 0600u);
  EXPECT_TRUE(reports.Taken().empty());
}

// Whatever is planted where a log would go is not written through, is said
// once, and the other logs go on.
TEST(LogWriter, PlantedLinksAndOddFilesAreNotFollowed) {
  TempDir dir;
  const std::string base = dir / "logs";
  const std::string victim = dir / "victim";
  WriteFile(victim, "precious\n");
  mkdir(base.c_str(), 0700);
  mkdir((base + "/net").c_str(), 0700);
  ASSERT_EQ(symlink(victim.c_str(), (base + "/net/link.log").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path().c_str(), (base + "/linked").c_str()), 0);
  // Nobody reads from this pipe, so a plain blocking open for writing would wait forever and hang
  // the test.
  ASSERT_EQ(mkfifo((base + "/net/fifo.log").c_str(), 0600), 0);
  Reports reports;
  LogWriter writer(base, reports.Sink());
  // The second round tries the same failing logs again: eight failed appends in all, but only four
  // messages may come out.
  for (int round = 0; round < 2; ++round) {
    writer.Append("net", "link.log", "through the link");
    writer.Append("linked", "victim", "through the folder");
    writer.Append("net", "fifo.log", "into a pipe");
    // From the base folder ".." leads to the temporary folder, so this name would reach the victim
    // file without any link.
    writer.Append("..", "victim", "up");
    writer.Append("net", "ok.log", "fine");
    writer.Flush();
  }
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_EQ(ReadFile(base + "/net/ok.log"), "fine\nfine\n");
  std::vector<std::string> said = reports.Taken();
  ASSERT_EQ(said.size(), 4u) << testing::PrintToString(said);  // once each
  for (const std::string& line : said) EXPECT_EQ(line.rfind("Logs: cannot open ", 0), 0u) << line;
}

// A disk that takes no more (here a file size limit): said once, the writer
// goes on, and logs it can write still get their lines.
TEST(LogWriter, AFullDiskIsSaidOnceAndTheWriterGoesOn) {
  TempDir dir;
  const std::string base = dir / "logs";
  // By default this signal ends the process when a write passes the limit. Ignored, the write
  // fails with EFBIG instead, which is the "File too large" looked for below.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit small = before;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again
  // afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Reports reports;
  {
    LogWriter writer(base, reports.Sink());
    // With its newline each line takes 1001 bytes: four make 4004 and fit, the fifth would pass
    // 4096.
    const std::string line(1000, 'x');
    for (int i = 0; i < 20; ++i) {
      writer.Append("net", "#big.log", line);
      writer.Flush();
    }
    writer.Append("net", "#small.log", "still logged");
    writer.Flush();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::vector<std::string> said = reports.Taken();
  ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
  EXPECT_NE(said[0].find("cannot write " + base + "/net/#big.log: File too large"), std::string::npos) << said[0];
  EXPECT_LE(ReadFile(base + "/net/#big.log").size(), 4096u);
  EXPECT_EQ(ReadFile(base + "/net/#small.log"), "still logged\n");
}

TEST(LogWriter, AnUnwritableFolderIsSaid) {
  TempDir dir;
  const std::string base = dir / "logs";
  WriteFile(dir / "logs", "a file, not a folder\n");
  Reports reports;
  LogWriter writer(base, reports.Sink());
  writer.Append("net", "#a.log", "lost");
  writer.Flush();
  std::vector<std::string> said = reports.Taken();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("Logs: cannot open " + base + "/net/#a.log: ", 0), 0u) << said[0];
}

}  // namespace

#include "ui/LineDecor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Markup.h"

namespace {

std::unique_ptr<StyledText> Decorated(const std::string& markup, bool mention = false) {
  auto line = std::make_unique<StyledText>();
  ConvertToRuns(markup.c_str(), line.get());
  DecorateLine(line.get(), "#&", mention);
  return line;
}

// The runs as "offset:link" words, bold marked with "b".
std::string Runs(const StyledText& line) {
  std::string out;
  for (int32 i = 0; i < line.runs.count; ++i) {
    const text_run& r = line.runs.runs[i];
    out += std::to_string(r.offset) + ":" + std::to_string(r.link) + (r.font.IsBold() ? "b" : "") + " ";
  }
  return out;
}

TEST(DecorateLine, LinksGetRunsOfTheirOwnAndKeepTheirStyles) {
  struct Case {
    const char* name;
    std::string markup;
    std::string runs;
  } const cases[] = {
      {"none", "plain words", "0:0 "},
      {"an address mid-line", "see http://a.b now", "0:0 4:1 14:0 "},
      {"an address at the end", "see http://a.b", "0:0 4:1 14:0 "},
      {"a channel at the start", "#lobby hi", "0:2 6:0 "},
      {"a styled address", "x http://" + BoldCode() + "a.b" + PlainCode() + "/c y", "0:0 2:1 9:1b 12:1 14:0 "},
      {"an address and a channel", "http://a.b #c", "0:1 10:0 11:2 13:0 "},
      {"a name and an address", "&x,http://a.b", "0:2 2:0 3:1 13:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string runs = Runs(*Decorated(c.markup));
    // The channel's kind is 2 and an address's 1.
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(DecorateLine, AMentionPaintsTheWholeLineBold) {
  const auto line = Decorated("<bob>\thi " + ColorCode('4') + "ann" + PlainCode() + " http://a.b", true);
  ASSERT_GE(line->runs.count, 2);
  for (int32 i = 0; i < line->runs.count; ++i) {
    const text_run& r = line->runs.runs[i];
    EXPECT_TRUE(r.painted) << i;
    EXPECT_EQ(r.background, QELVO_MENTION_COLOR) << i;
    EXPECT_TRUE(r.font.IsBold()) << i;
  }
  const auto plain = Decorated("<bob>\thi ann", false);
  EXPECT_EQ(plain->runs.count, 1);
  EXPECT_FALSE(plain->runs.runs[0].painted);
  EXPECT_FALSE(plain->runs.runs[0].font.IsBold());
}

TEST(DecorateLine, RunsStayWithinTheirBound) {
  // Far more addresses than runs can hold, two runs each.
  std::string markup;
  for (int i = 0; i < 200; ++i) markup += "http://a" + std::to_string(i) + ".b ";
  const auto line = Decorated(markup);
  EXPECT_LE(line->runs.count, QELVO_MAX_RUNS);
  // The links that fit are marked whole, in order, from the first.
  EXPECT_EQ(line->runs.runs[0].link, 1);
  int32 links = 0;
  for (int32 i = 0; i < line->runs.count; ++i) {
    if (i > 0) EXPECT_GT(line->runs.runs[i].offset, line->runs.runs[i - 1].offset);
    links += line->runs.runs[i].link != 0 && (i == 0 || line->runs.runs[i - 1].link == 0);
  }
  EXPECT_EQ(links, QELVO_MAX_RUNS / 2);
  // Styles that fill the runs already: those of the links that fit merge
  // where they draw alike, and the rest stays plain; still in bounds.
  std::string styled;
  for (int i = 0; i < 200; ++i) styled += BoldCode() + "http://a" + std::to_string(i) + ".b ";
  const auto full = Decorated(styled);
  EXPECT_LE(full->runs.count, QELVO_MAX_RUNS);
  for (int32 i = 1; i < full->runs.count; ++i)
    EXPECT_GT(full->runs.runs[i].offset, full->runs.runs[i - 1].offset);
  EXPECT_EQ(full->runs.runs[0].link, 1);
  EXPECT_EQ(full->runs.runs[full->runs.count - 1].link, 0);
}

}  // namespace

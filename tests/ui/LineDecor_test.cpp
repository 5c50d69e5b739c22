/*
 * Builds styled lines from short markup strings, lets the decorating and nick-colouring code work
 * on them, and compares the resulting runs with expected ones spelled out as small strings. Markup
 * is first turned into text and runs and then decorated with # and & as the channel prefixes; a
 * nick is coloured after that, because the search for it has to see which runs are links already.
 * Other tests overfill the runs to show that the bound holds and that the offsets keep rising.
 */
#include "ui/LineDecor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Markup.h"

namespace {

// The order counts: conversion lays down the text and its styled runs, and decoration then works
// on that same line in place. The caller owns the result.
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
    // Each word ends in a blank, the last one too, so the expected strings below end in one as
    // well.
    out += std::to_string(r.offset) + ":" + std::to_string(r.link) + (r.font.IsBold() ? "b" : "") + " ";
  }
  return out;
}

// Offsets are bytes of the shown text. After "see " an address of ten bytes starts at 4, so the
// plain run behind it starts at 14; when the address ends the line, a closing run at 14 is still
// there with no bytes to draw. In the styled case the link is cut at 9 and 12, where bold starts
// and ends, yet its pieces keep the kind 1.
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
  // The plain code after the coloured nick would end bold on an ordinary line; with a mention the
  // rest has to stay bold and painted too.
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
    // Counts the starts of links: a link run right after another link run belongs to the same link
    // and adds nothing.
    links += line->runs.runs[i].link != 0 && (i == 0 || line->runs.runs[i - 1].link == 0);
  }
  // Link and gap alternate from the very first run, so a full set of runs holds half as many links
  // as runs.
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

// Where a nick colour lies, as "offset+length:index", "none", or "split"
// when it is not one stretch.
std::string NickSpan(const StyledText& line) {
  // -1 means that no coloured run was met yet; 0 cannot serve, since a nick may start at byte 0.
  int32 start = -1, end = -1;
  uint8 index = 0;
  for (int32 i = 0; i < line.runs.count; ++i) {
    const text_run& r = line.runs.runs[i];
    // A run stores just its start, so it ends where the next one begins, or with the text if it is
    // the last.
    const int32 runEnd = i + 1 < line.runs.count ? line.runs.runs[i + 1].offset : line.length;
    if (r.nick == 0) continue;
    // A further coloured run must touch the stretch so far and have its index: after one that ends
    // at 4, a run starting at 8 gives "split".
    if (start >= 0 && (r.offset != end || r.nick != index)) return "split";
    if (start < 0) start = r.offset;
    end = runEnd;
    index = r.nick;
  }
  if (start < 0) return "none";
  return std::to_string(start) + "+" + std::to_string(end - start) + ":" + std::to_string(index);
}

// The run that draws byte offset.
text_run RunOver(const StyledText& line, int32 offset) {
  // Walks to the last run that starts at or before offset; the line must have at least one run.
  int32 i = 0;
  while (i + 1 < line.runs.count && line.runs.runs[i + 1].offset <= offset) ++i;
  return line.runs.runs[i];
}

// Links are marked before the nick is looked for, so a name inside a channel or an address is
// passed over: in "#bob by bob" the word at byte 8 is coloured.
TEST(ColourNick, TheFirstTimeTheNickStandsAsAWordOutsideALink) {
  struct Case {
    const char* name;
    std::string markup;
    int32 from;
    const char* nick;
    const char* span;
  } const cases[] = {
      {"a message", "<bob>\thi", 0, "bob", "1+3:5"},
      {"an action", ColorCode('1') + "* <bob>\twaves" + PlainCode(), 0, "bob", "3+3:5"},
      {"a join", EventCode('2') + "JOIN <bob>", 0, "bob", "6+3:5"},
      {"dashes carry a nick on", "-bob- psst", 0, "bob", "none"},
      {"at the very end", "kicked by bob", 0, "bob", "10+3:5"},
      {"a longer nick first", "<bobby> bob", 0, "bob", "8+3:5"},
      {"a channel of that name first", "#bob by bob", 0, "bob", "8+3:5"},
      {"an address holding it first", "www.bob.org by <bob>", 0, "bob", "16+3:5"},
      {"the case the line shows", "<Bob> bob", 0, "bob", "6+3:5"},
      {"past a stamp", "[12:00] <12> hi", 8, "12", "9+2:5"},
      {"styled around", BoldCode() + "<bob>" + BoldCode() + " hi", 0, "bob", "1+3:5"},
      {"not there", "no one here", 0, "bob", "none"},
      {"only inside links", "see #bob", 0, "bob", "none"},
      {"no nick", "<bob> hi", 0, "", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = Decorated(c.markup);
    const auto before = Decorated(c.markup);
    ColourNick(line.get(), c.from, c.nick, 5);
    EXPECT_EQ(NickSpan(*line), c.span);
    // The text and every other style stay as they were.
    EXPECT_EQ(std::string(line->text, line->length), std::string(before->text, before->length));
    // The end position is compared too. With the nick index set back to 0, the runs must draw as
    // those of the untouched copy do.
    for (int32 at = 0; at <= line->length; ++at) {
      text_run now = RunOver(*line, at);
      now.nick = 0;
      EXPECT_TRUE(now.DrawsLike(RunOver(*before, at))) << at;
    }
    // Neighbours that draw alike should have been merged, so a needless split shows up here.
    for (int32 i = 1; i < line->runs.count; ++i)
      EXPECT_FALSE(line->runs.runs[i].DrawsLike(line->runs.runs[i - 1])) << i;
  }
}

TEST(ColourNick, NothingWhenTheRunsAreFull) {
  std::string markup;
  for (int i = 0; i < QELVO_MAX_RUNS + 8; ++i) markup += BoldCode() + "x ";
  markup += "<bob> hi";
  auto line = Decorated(markup);
  // The nick inside the last run would need two more.
  const int32 full = line->runs.count;
  // Makes sure that at most one place is free; otherwise the test would not reach the case it is
  // for.
  ASSERT_GE(full, QELVO_MAX_RUNS - 1);
  ColourNick(line.get(), 0, "bob", 3);
  EXPECT_EQ(line->runs.count, full);
  EXPECT_EQ(NickSpan(*line), "none");
}

}  // namespace

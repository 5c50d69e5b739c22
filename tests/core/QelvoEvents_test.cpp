#include "core/QelvoEvents.h"

#include <gtest/gtest.h>

namespace {

TEST(QelvoEvents, CodesSpellTheirNameMostSignificantByteFirst) {
  EXPECT_EQ(QeRC, 0x51655243u);
  EXPECT_EQ(QeLi, 0x51654C69u);
}

TEST(QelvoEvents, ReadingKeepsPresetsForMissingFields) {
  BMessage empty(QeRC);
  QvEventFields none(empty);
  EXPECT_EQ(none.type, QV_OTHER);
  EXPECT_EQ(none.sender, nullptr);
  EXPECT_EQ(none.receiver, nullptr);
  EXPECT_EQ(none.msg, nullptr);
  EXPECT_EQ(none.raw, nullptr);

  // A field of the wrong kind counts as missing.
  BMessage odd(QeRC);
  odd.AddString(QELVO_TYPE, "0");
  odd.AddInt32(QELVO_SENDER, 1);
  QvEventFields wrong(odd);
  EXPECT_EQ(wrong.type, QV_OTHER);
  EXPECT_EQ(wrong.sender, nullptr);

  BMessage full(QeRC);
  full.AddInt32(QELVO_TYPE, QV_JOIN);
  full.AddString(QELVO_SENDER, "bob");
  full.AddString(QELVO_MSG, "");
  QvEventFields some(full);
  EXPECT_EQ(some.type, QV_JOIN);
  EXPECT_STREQ(some.sender, "bob");
  EXPECT_EQ(some.receiver, nullptr);
  EXPECT_STREQ(some.msg, "");
}

TEST(QelvoEvents, BuildingSkipsNullValues) {
  BMessage m(QeSM);
  QvAddString(&m, QELVO_RAW, nullptr);
  EXPECT_FALSE(m.HasField(QELVO_RAW));
  QvAddString(&m, QELVO_RAW, "");
  EXPECT_TRUE(m.HasField(QELVO_RAW));
}

}  // namespace

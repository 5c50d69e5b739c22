#include "router/List.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item {
  int id;
  int* destroyed = nullptr;
  ~Item() {
    if (destroyed) ++*destroyed;
  }
};

// Reads every item from the front.
std::vector<Item*> Forward(List<Item>& list) {
  std::vector<Item*> out;
  for (int32 i = 0; i < 1000; ++i) {
    Item* item = list.GetItem(i);
    if (!item) break;
    out.push_back(item);
  }
  return out;
}

// Reads every item from the back; after the first read each step follows the
// previous links.
std::vector<Item*> Backward(List<Item>& list, int32 count) {
  std::vector<Item*> out;
  for (int32 i = count - 1; i >= 0; --i) out.insert(out.begin(), list.GetItem(i));
  return out;
}

void ExpectContents(List<Item>& list, const std::vector<Item*>& want) {
  EXPECT_EQ(Forward(list), want);
  EXPECT_EQ(Backward(list, static_cast<int32>(want.size())), want);
  EXPECT_EQ(list.GetItem(static_cast<int32>(want.size())), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST(List, EmptyListHasNoItems) {
  List<Item> list;
  EXPECT_EQ(list.GetItem(0), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  Item a{1};
  EXPECT_FALSE(list.RemoveItem(&a));
}

TEST(List, NewestItemIsFirstInAnyReadOrder) {
  Item a{1}, b{2}, c{3};
  List<Item> list;
  EXPECT_TRUE(list.AddItem(&a));
  EXPECT_TRUE(list.AddItem(&b));
  EXPECT_TRUE(list.AddItem(&c));
  EXPECT_EQ(list.GetItem(0), &c);
  EXPECT_EQ(list.GetItem(1), &b);
  EXPECT_EQ(list.GetItem(2), &a);
  EXPECT_EQ(list.GetItem(2), &a);  // repeated read of the cursor's index
  EXPECT_EQ(list.GetItem(0), &c);
  EXPECT_EQ(list.GetItem(1), &b);
  EXPECT_EQ(list.GetItem(2), &a);
  EXPECT_EQ(list.GetItem(1), &b);
  ExpectContents(list, {&c, &b, &a});
}

TEST(List, ReadOffEitherEndResetsToTheFront) {
  Item a{1}, b{2};
  List<Item> list;
  list.AddItem(&a);
  list.AddItem(&b);
  const int32 outside[] = {-1, 2, 5, -100, INT32_MAX, INT32_MIN};
  for (int32 index : outside) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list.GetItem(1), &a);  // leave the cursor away from the front
    EXPECT_EQ(list.GetItem(index), nullptr);
    EXPECT_EQ(list.GetItem(0), &b);
    EXPECT_EQ(list.GetItem(1), &a);
  }
}

TEST(List, AddingNullChangesNothing) {
  Item a{1}, b{2};
  List<Item> list;
  list.AddItem(&a);
  list.AddItem(&b);
  EXPECT_EQ(list.GetItem(1), &a);
  EXPECT_FALSE(list.AddItem(nullptr));
  EXPECT_EQ(list.GetItem(1), &a);
  ExpectContents(list, {&b, &a});
}

TEST(List, AddingMovesItemsUpEvenUnderTheCursor) {
  Item a{1}, b{2};
  List<Item> list;
  list.AddItem(&a);
  EXPECT_EQ(list.GetItem(0), &a);
  list.AddItem(&b);
  EXPECT_EQ(list.GetItem(0), &b);
  EXPECT_EQ(list.GetItem(1), &a);
}

TEST(List, RemovingKeepsTheChainConsistent) {
  struct Case {
    const char* name;
    int remove;  // index into {e, d, c, b, a}
  };
  const Case cases[] = {{"first", 0}, {"middle", 2}, {"last", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item items[5] = {{0}, {1}, {2}, {3}, {4}};
    List<Item> list;
    for (int i = 4; i >= 0; --i) list.AddItem(&items[i]);  // index i holds items[i]
    std::vector<Item*> want;
    for (Item& item : items) want.push_back(&item);
    EXPECT_EQ(list.GetItem(3), &items[3]);  // cursor set; removal must reset it
    EXPECT_TRUE(list.RemoveItem(&items[c.remove]));
    want.erase(want.begin() + c.remove);
    ExpectContents(list, want);
    // Adding after the removal links to the new first node in both directions.
    Item fresh{9};
    list.AddItem(&fresh);
    want.insert(want.begin(), &fresh);
    ExpectContents(list, want);
  }
}

TEST(List, RemovingTheOnlyItemEmptiesTheList) {
  Item a{1};
  List<Item> list;
  list.AddItem(&a);
  EXPECT_EQ(list.GetItem(0), &a);
  EXPECT_TRUE(list.RemoveItem(&a));
  EXPECT_EQ(list.GetItem(0), nullptr);
  EXPECT_FALSE(list.RemoveItem(&a));
  list.AddItem(&a);
  EXPECT_EQ(list.GetItem(0), &a);
}

TEST(List, RemovingAnUnlistedItemChangesNothing) {
  Item a{1}, b{2}, c{3}, stranger{4};
  List<Item> list;
  list.AddItem(&a);
  list.AddItem(&b);
  list.AddItem(&c);
  EXPECT_EQ(list.GetItem(2), &a);
  EXPECT_FALSE(list.RemoveItem(&stranger));
  EXPECT_FALSE(list.RemoveItem(nullptr));
  EXPECT_EQ(list.GetItem(1), &b);
  ExpectContents(list, {&c, &b, &a});
}

TEST(List, DuplicatesAreRemovedFrontFirst) {
  Item a{1}, b{2};
  List<Item> list;
  list.AddItem(&a);
  list.AddItem(&b);
  list.AddItem(&a);
  ExpectContents(list, {&a, &b, &a});
  EXPECT_TRUE(list.RemoveItem(&a));
  ExpectContents(list, {&b, &a});
  EXPECT_TRUE(list.RemoveItem(&a));
  ExpectContents(list, {&b});
  EXPECT_FALSE(list.RemoveItem(&a));
}

// How the router walks the registry: by increasing index, removing some items
// on the way; after a removal the same index holds the next item.
TEST(List, RemovalDuringIterationByIncreasingIndex) {
  Item items[6] = {{0}, {1}, {2}, {3}, {4}, {5}};
  List<Item> list;
  for (int i = 5; i >= 0; --i) list.AddItem(&items[i]);
  std::vector<int> seen;
  int32 index = 0;
  for (int step = 0; step < 20; ++step) {
    Item* item = list.GetItem(index);
    if (!item) break;
    seen.push_back(item->id);
    if (item->id % 2 == 0)
      EXPECT_TRUE(list.RemoveItem(item));
    else
      ++index;
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ExpectContents(list, {&items[1], &items[3], &items[5]});
}

TEST(List, DestroyingLeavesItemsAlive) {
  int destroyed = 0;
  Item* a = new Item{1, &destroyed};
  Item* b = new Item{2, &destroyed};
  {
    List<Item> list;
    list.AddItem(a);
    list.AddItem(b);
    list.AddItem(a);
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a->id, 1);  // still readable: the list freed only its nodes
  EXPECT_EQ(b->id, 2);
  delete a;
  delete b;
  EXPECT_EQ(destroyed, 2);
}

// Several threads add, read and remove at once; each call must stay atomic.
TEST(List, ConcurrentCallsKeepTheListSound) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  constexpr int kPerThread = 8;
  std::vector<Item> items(kThreads * kPerThread);
  for (size_t i = 0; i < items.size(); ++i) items[i].id = static_cast<int>(i);
  List<Item> list;
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Item* mine = &items[t * kPerThread];
      for (int round = 0; round < kRounds; ++round) {
        Item* item = &mine[round % kPerThread];
        if (!list.AddItem(item)) ++failures;
        for (int32 i = 0; i < 4; ++i) {
          Item* read = list.GetItem((round + i) % (kThreads * kPerThread + 2));
          if (read && (read < &items.front() || read > &items.back())) ++failures;
        }
        // Each thread removes only what it added, so removal always succeeds.
        if (!list.RemoveItem(item)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(list.GetItem(0), nullptr);
}

}  // namespace

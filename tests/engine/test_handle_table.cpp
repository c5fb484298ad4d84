// The handle table under many opens: lowest empty slot first, numbers stable, and growth that
// stays linear (one slot at a time made 20,000 engine opens take seconds).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/qelExportFrame.h"

namespace {

TEST(HandleTable, ReusesTheLowestEmptySlotAndKeepsNumbers) {
  qel::HandleTable<int> t;
  for (int k = 0; k < 10; ++k) EXPECT_EQ(t.open([k] { return std::make_unique<int>(k); }), k);
  t.close(7);
  t.close(3);
  t.close(3);  // twice: still one empty slot
  EXPECT_EQ(t.open([] { return std::make_unique<int>(30); }), 3);
  EXPECT_EQ(t.open([] { return std::make_unique<int>(70); }), 7);
  EXPECT_EQ(t.open([] { return std::make_unique<int>(10); }), 10);
  EXPECT_EQ(*t.get(3), 30);
  EXPECT_EQ(*t.get(9), 9);
  EXPECT_EQ(t.size(), 11u);
}

TEST(HandleTable, AFailedOpenLeavesTheSlotForTheNext) {
  qel::HandleTable<int> t;
  t.open([] { return std::make_unique<int>(0); });
  t.close(0);
  EXPECT_THROW(t.open([]() -> std::unique_ptr<int> { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EQ(t.open([] { return std::make_unique<int>(1); }), 0);
}

TEST(HandleTable, ManyOpensCostLinearTime) {
  constexpr int kOpens = 200000;  // growing by one slot each, this took about a minute
  qel::HandleTable<int> t;
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < kOpens; ++k) t.open([] { return std::make_unique<int>(0); });
  for (int k = 0; k < kOpens; k += 2) t.close(k);
  for (int k = 0; k < kOpens; k += 2) ASSERT_EQ(t.open([] { return std::make_unique<int>(1); }), k);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 2.0);
}

}  // namespace

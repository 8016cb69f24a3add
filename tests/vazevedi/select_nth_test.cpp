// The selection must leave every element where std::nth_element leaves it:
// the underload estimate reads the arrangement, not only the nth value.

#include "select_nth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace {

// These tests run select_nth beside std::nth_element on equal copies of the same data and demand
// equal arrays, element by element. The first test starts afresh for each data shape, position and
// processor route. The second carries two arrays through thirty selections, so a difference in one
// step would spread to the next. Inputs come from fixed formulas and seeds, which makes a failure
// repeatable. The vector builder calls its function for indices in rising order, and a stateful
// generator depends on that order.
std::vector<int> made(std::size_t n, const std::function<int(std::size_t)>& value) {
  std::vector<int> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = value(i);
  return v;
}

// A linear congruential step, wrapping modulo 2^32, whose low eight bits are dropped because they
// repeat with short periods. State 1 and range 6 give state 1015568748, shifted 3967065, value 3.
// The range must be positive, and results stay below 2^24 however large it is.
struct random_ints {
  std::uint32_t state;
  int range;
  int operator()(std::size_t) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
  }
};

// The arrangement a median-of-three quicksort handles worst: it spends the
// depth limit, so the heap selection runs.
std::vector<int> median_of_three_killer(std::size_t n) {
  std::vector<int> v(n);
  const std::size_t k = n / 2;
  for (std::size_t i = 1; i <= k; ++i) {
    v[2 * i - 2] = static_cast<int>(i) % 2 == 1 ? static_cast<int>(i) : static_cast<int>(k + i - 1);
    v[2 * i - 1] = static_cast<int>(k + i - 1);
  }
  for (std::size_t i = 1; i <= k; ++i) v[k + i - 1] = static_cast<int>(2 * i);
  // The loops reach at most index 2k - 1, which is n - 2 for odd n, so the last element is filled
  // here.
  if (n % 2 == 1) v[n - 1] = static_cast<int>(n);
  return v;
}

// The routes this processor can take, and their names.
std::vector<std::pair<Kelvo::select_route, const char*>> routes_here() {
  std::vector<std::pair<Kelvo::select_route, const char*>> routes = {
      {Kelvo::select_route::one_by_one, "one at a time"}};
  const Kelvo::select_route fastest = Kelvo::fastest_select_route();
  // A processor whose fastest route is avx512 gets the avx2 entry too, so the slower vector route
  // is also exercised there.
  if (fastest != Kelvo::select_route::one_by_one)
    routes.emplace_back(Kelvo::select_route::avx2, "stops eight at a time");
  if (fastest == Kelvo::select_route::avx512)
    routes.emplace_back(Kelvo::select_route::avx512, "pairs sixteen at a time");
  return routes;
}

TEST(SelectNth, LeavesEveryElementWhereTheStandardSelectionDoes) {
  const struct {
    const char* name;
    std::vector<int> values;
  } cases[] = {
      {"empty", {}},
      {"three", {3, 1, 2}},
      {"random, few values", made(100000, random_ints{1, 6})},
      {"random, many values", made(100000, random_ints{2, 1 << 30})},
      {"random, negative and positive",
       made(3001, [](std::size_t i) { return static_cast<int>((i * 7919) % 2001) - 1000; })},
      {"sorted", made(20000, [](std::size_t i) { return static_cast<int>(i); })},
      {"reversed", made(20000, [](std::size_t i) { return static_cast<int>(20000 - i); })},
      {"all equal", made(5000, [](std::size_t) { return 7; })},
      {"organ pipe",
       made(20001, [](std::size_t i) { return static_cast<int>(i < 10000 ? i : 20000 - i); })},
      {"median-of-three killer", median_of_three_killer(50000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.values.size();
    // Subtracting n > 0 rather than 1 keeps an empty input at 0 instead of wrapping around. The
    // final n is the end position, where the standard selection changes nothing.
    for (const std::size_t nth : {std::size_t{0}, n / 31, n / 2, n - (n > 0), n}) {
      SCOPED_TRACE(nth);
      std::vector<int> expected = c.values;
      std::nth_element(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(nth),
                       expected.end());
      for (const auto& [route, name] : routes_here()) {
        // Selection works in place, so each route needs an untouched copy.
        std::vector<int> got = c.values;
        Kelvo::select_nth(got.data(), got.data() + nth, got.data() + n, route);
        ASSERT_EQ(got, expected) << name;
      }
    }
  }
}

// The underload estimate's own sequence: each selection in the tail the
// one before left, on a sample of background-like counts.
TEST(SelectNth, RepeatedTailSelectionsAgree) {
  std::vector<int> expected = made(200000, random_ints{9, 60});
  std::vector<int> got = expected;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(expected.size());
  for (std::ptrdiff_t i = 0; i < 30; ++i) {
    const std::ptrdiff_t lo = i * n / 30;
    // The position stays inside the tail for every i: at i = 0 the tail starts at 0 and the
    // position is 6451, at i = 29 they are 193333 and 193548.
    const std::ptrdiff_t pos = (i + 1) * n / 31;
    std::nth_element(expected.begin() + lo, expected.begin() + pos, expected.end());
    Kelvo::select_nth(got.data() + lo, got.data() + pos, got.data() + n);
    ASSERT_EQ(got, expected) << "selection " << i;
  }
}

}  // namespace

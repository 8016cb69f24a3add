// Introselect, step for step as the standard library's: median-of-three
// pivots, Hoare partitions, a heap selection once the depth limit is spent,
// a sort of the last three elements or fewer. Only the partition's scans are
// done another way: the elements that stop the left and the right scan are
// found a block at a time, branch-free, and swapped in the order the scans
// would meet them.

#include "select_nth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Kelvo {

namespace {

constexpr std::ptrdiff_t block = 64;

// Moves the median of *a, *b and *c to *result, by the same comparisons.
void move_median_to_first(int* result, int* a, int* b, int* c) {
  if (*a < *b) {
    if (*b < *c) {
      std::iter_swap(result, b);
    } else if (*a < *c) {
      std::iter_swap(result, c);
    } else {
      std::iter_swap(result, a);
    }
  } else if (*a < *c) {
    std::iter_swap(result, a);
  } else if (*b < *c) {
    std::iter_swap(result, c);
  } else {
    std::iter_swap(result, b);
  }
}

// The Hoare partition of [left, right) around `pivot`, from where its scans
// stand: the left scan stops at elements not below the pivot, the right scan
// at elements not above it, and the two stops are swapped until the scans
// cross. Unguarded: elements that stop each scan lie in its way.
int* hoare_from(int* left, int* right, int pivot) {
  for (;;) {
    while (*left < pivot) ++left;
    --right;
    while (pivot < *right) --right;
    if (!(left < right)) return left;
    std::iter_swap(left, right);
    ++left;
  }
}

// The same partition. While a block at each end of the unscanned middle
// still fits without overlap, the stops within each block are listed first
// and then swapped pair by pair: the k-th stop of the left scan with the
// k-th stop of the right scan, as the scans meet them. Stops left over in
// one block wait for the next block at the other end. The rest, where the
// blocks would meet, goes on element by element from the last swapped pair.
int* partition(int* first, int* last, int pivot) {
  std::uint8_t left_stops[block], right_stops[block];
  std::ptrdiff_t left_count = 0, right_count = 0;  // stops not yet swapped
  std::ptrdiff_t left_next = 0, right_next = 0;    // the first of them
  int* left_block = first;  // the current left block starts here
  int* right_block = last;  // the current right block ends before here
  int* scan_left = first;   // where the element-by-element scans resume
  int* scan_right = last;
  while (right_block - left_block >= 2 * block) {
    if (left_count == 0) {
      left_next = 0;
      for (std::ptrdiff_t i = 0; i < block; ++i) {
        left_stops[left_count] = static_cast<std::uint8_t>(i);
        left_count += !(left_block[i] < pivot);
      }
    }
    if (right_count == 0) {
      right_next = 0;
      for (std::ptrdiff_t i = 0; i < block; ++i) {
        right_stops[right_count] = static_cast<std::uint8_t>(i);
        right_count += !(pivot < right_block[-1 - i]);
      }
    }
    const std::ptrdiff_t pairs = std::min(left_count, right_count);
    for (std::ptrdiff_t k = 0; k < pairs; ++k) {
      std::iter_swap(left_block + left_stops[left_next + k],
                     right_block - 1 - right_stops[right_next + k]);
    }
    if (pairs > 0) {
      scan_left = left_block + left_stops[left_next + pairs - 1] + 1;
      scan_right = right_block - 1 - right_stops[right_next + pairs - 1];
    }
    left_count -= pairs;
    right_count -= pairs;
    left_next += pairs;
    right_next += pairs;
    if (left_count == 0) left_block += block;
    if (right_count == 0) right_block -= block;
  }
  return hoare_from(scan_left, scan_right, pivot);
}

// The standard library's heap selection: the smallest middle - first
// elements in a heap at the front, every later element smaller than its top
// exchanged for the top. std::pop_heap over one more element does that
// exchange when the newcomer stands just past the heap.
void heap_select(int* first, int* middle, int* last) {
  std::make_heap(first, middle);
  for (int* i = middle; i < last; ++i) {
    if (!(*i < *first)) continue;
    if (i == middle) {
      std::pop_heap(first, middle + 1);
      continue;
    }
    const int kept = *middle;
    *middle = *i;
    std::pop_heap(first, middle + 1);
    *i = *middle;
    *middle = kept;
  }
}

int floor_log2(std::ptrdiff_t n) {
  return 63 - __builtin_clzll(static_cast<unsigned long long>(n));
}

}  // namespace

void select_nth(int* first, int* nth, int* last) {
  if (first == last || nth == last) return;
  std::ptrdiff_t depth_limit = 2 * floor_log2(last - first);
  while (last - first > 3) {
    if (depth_limit == 0) {
      heap_select(first, nth + 1, last);
      std::iter_swap(first, nth);
      return;
    }
    --depth_limit;
    int* mid = first + (last - first) / 2;
    move_median_to_first(first, first + 1, mid, last - 1);
    int* cut = partition(first + 1, last, *first);
    if (cut <= nth) {
      first = cut;
    } else {
      last = cut;
    }
  }
  // Three elements or fewer: equal ints cannot be told apart, so any sort
  // leaves them as the insertion sort does.
  std::sort(first, last);
}

}  // namespace Kelvo

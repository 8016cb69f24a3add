// Introselect, step for step as the standard library's: median-of-three
// pivots, Hoare partitions, a heap selection once the depth limit is spent,
// a sort of the last three elements or fewer. Only the partition's scans are
// done another way: the elements that stop the left and the right scan are
// found a block at a time, as a bit mask (eight elements per instruction
// where AVX2 is), and swapped in the order the scans would meet them
// (sixteen pairs per instruction where AVX-512 is).

#include "select_nth.h"

#include <immintrin.h>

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

// The stops of the 64 elements of a left block (bit i: block[i] is not
// below the pivot) and of a right block (bit i: end[-1 - i] is not above
// it), one element at a time.
std::uint64_t left_stops(const int* block_start, int pivot) {
  std::uint64_t stops = 0;
  for (std::ptrdiff_t i = 0; i < block; ++i)
    stops |= static_cast<std::uint64_t>(!(block_start[i] < pivot)) << i;
  return stops;
}

std::uint64_t right_stops(const int* block_end, int pivot) {
  std::uint64_t stops = 0;
  for (std::ptrdiff_t i = 0; i < block; ++i)
    stops |= static_cast<std::uint64_t>(!(pivot < block_end[-1 - i])) << i;
  return stops;
}

// The same eight elements at a time: a comparison's sign bits, the right
// block's eight read back to front.
__attribute__((target("avx2"))) std::uint64_t left_stops_avx2(const int* block_start, int pivot) {
  const __m256i pivots = _mm256_set1_epi32(pivot);
  std::uint64_t stops = 0;
  for (int j = 0; j < block / 8; ++j) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block_start + 8 * j));
    const auto below = static_cast<std::uint64_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(pivots, v))));
    stops |= (~below & 0xffu) << (8 * j);
  }
  return stops;
}

__attribute__((target("avx2"))) std::uint64_t right_stops_avx2(const int* block_end, int pivot) {
  const __m256i pivots = _mm256_set1_epi32(pivot);
  const __m256i back_to_front = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  std::uint64_t stops = 0;
  for (int j = 0; j < block / 8; ++j) {
    const __m256i v = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block_end - 8 * (j + 1))),
        back_to_front);
    const auto above = static_cast<std::uint64_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, pivots))));
    stops |= (~above & 0xffu) << (8 * j);
  }
  return stops;
}

// The stops of a left and a right block that a swap took, as bits.
struct swapped_stops {
  std::uint64_t left, right;
};

// Sixteen lanes in reverse order. (The zero-masking form: with the plain
// one GCC 12 warns of an uninitialized operand in its own header.)
__attribute__((target("avx512f"), always_inline)) inline __m512i reversed(__m512i v) {
  const __m512i back_to_front =
      _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm512_maskz_permutexvar_epi32(static_cast<__mmask16>(0xffff), back_to_front, v);
}

// Below this many pairs a block's swaps go pair by pair.
constexpr int min_packed_pairs = 8;

// Swaps as many stops of a left block with those of a right block as the
// fewer of the two has, sixteen elements at a time: the values at each
// block's stops are packed in the order its scan meets them, and unpacked
// into the other block's stops. Pair k still joins the k-th stop of each
// scan, so the result is the pair-by-pair swap's. Swaps nothing below
// min_packed_pairs pairs.
__attribute__((target("avx512f,bmi2,popcnt"))) swapped_stops swap_pairs_avx512(
    int* left_block, int* right_end, std::uint64_t left, std::uint64_t right) {
  const int pairs = std::min(__builtin_popcountll(left), __builtin_popcountll(right));
  if (pairs < min_packed_pairs) return {0, 0};
  const std::uint64_t first_pairs =
      pairs == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pairs) - 1;
  const swapped_stops taken{_pdep_u64(first_pairs, left), _pdep_u64(first_pairs, right)};
  // The right block's sixteen elements of group g are read back to front:
  // lane k holds right_end[-1 - 16 g - k], the stop of bit 16 g + k.
  auto left_group = [&](int g) { return left_block + 16 * g; };
  auto right_group = [&](int g) { return right_end - 16 * (g + 1); };
  auto lanes_of = [](std::uint64_t bits, int g) { return static_cast<__mmask16>(bits >> (16 * g)); };
  auto first_lanes = [](int n) { return static_cast<__mmask16>((1u << n) - 1); };

  int left_values[64], right_values[64];
  int packed_left = 0, packed_right = 0;
  for (int g = 0; g < 4; ++g) {
    const __mmask16 l = lanes_of(taken.left, g), r = lanes_of(taken.right, g);
    const int nl = __builtin_popcount(l), nr = __builtin_popcount(r);
    if (nl != 0) {
      const __m512i v = _mm512_loadu_si512(left_group(g));
      _mm512_mask_storeu_epi32(left_values + packed_left, first_lanes(nl),
                               _mm512_maskz_compress_epi32(l, v));
      packed_left += nl;
    }
    if (nr != 0) {
      const __m512i v = reversed(_mm512_loadu_si512(right_group(g)));
      _mm512_mask_storeu_epi32(right_values + packed_right, first_lanes(nr),
                               _mm512_maskz_compress_epi32(r, v));
      packed_right += nr;
    }
  }
  int unpacked_left = 0, unpacked_right = 0;
  for (int g = 0; g < 4; ++g) {
    const __mmask16 l = lanes_of(taken.left, g), r = lanes_of(taken.right, g);
    const int nl = __builtin_popcount(l), nr = __builtin_popcount(r);
    if (nl != 0) {
      const __m512i from = _mm512_maskz_loadu_epi32(first_lanes(nl), right_values + unpacked_right);
      const __m512i was = _mm512_loadu_si512(left_group(g));
      _mm512_storeu_si512(left_group(g), _mm512_mask_expand_epi32(was, l, from));
      unpacked_right += nl;
    }
    if (nr != 0) {
      const __m512i from = _mm512_maskz_loadu_epi32(first_lanes(nr), left_values + unpacked_left);
      const __m512i was = reversed(_mm512_loadu_si512(right_group(g)));
      _mm512_storeu_si512(right_group(g), reversed(_mm512_mask_expand_epi32(was, r, from)));
      unpacked_left += nr;
    }
  }
  return taken;
}

// The same partition. While a block at each end of the unscanned middle
// still fits without overlap, the stops within each block are found first
// and then swapped pair by pair: the k-th stop of the left scan with the
// k-th stop of the right scan, as the scans meet them. Stops left over in
// one block wait for the next block at the other end. The rest, where the
// blocks would meet, goes on element by element from the last swapped pair.
int* partition(int* first, int* last, int pivot, select_route route) {
  const bool wide_lanes = route != select_route::one_by_one;
  std::uint64_t left = 0, right = 0;  // stops not yet swapped
  int* left_block = first;            // the current left block starts here
  int* right_block = last;            // the current right block ends before here
  int* scan_left = first;             // where the element-by-element scans resume
  int* scan_right = last;
  while (right_block - left_block >= 2 * block) {
    if (left == 0) {
      left = wide_lanes ? left_stops_avx2(left_block, pivot) : left_stops(left_block, pivot);
    }
    if (right == 0) {
      right = wide_lanes ? right_stops_avx2(right_block, pivot) : right_stops(right_block, pivot);
    }
    int l = -1, r = -1;
    if (route == select_route::avx512) {
      const swapped_stops taken = swap_pairs_avx512(left_block, right_block, left, right);
      if (taken.left != 0) {
        l = 63 - __builtin_clzll(taken.left);
        r = 63 - __builtin_clzll(taken.right);
        left &= ~taken.left;
        right &= ~taken.right;
      }
    }
    while (left != 0 && right != 0) {
      l = __builtin_ctzll(left);
      r = __builtin_ctzll(right);
      std::iter_swap(left_block + l, right_block - 1 - r);
      left &= left - 1;
      right &= right - 1;
    }
    if (l >= 0) {
      scan_left = left_block + l + 1;
      scan_right = right_block - 1 - r;
    }
    if (left == 0) left_block += block;
    if (right == 0) right_block -= block;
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

select_route fastest_select_route() {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("bmi2"))
    return select_route::avx512;
  if (__builtin_cpu_supports("avx2")) return select_route::avx2;
  return select_route::one_by_one;
}

void select_nth(int* first, int* nth, int* last) {
  static const select_route route = fastest_select_route();
  select_nth(first, nth, last, route);
}

void select_nth(int* first, int* nth, int* last, select_route route) {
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
    int* cut = partition(first + 1, last, *first, route);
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

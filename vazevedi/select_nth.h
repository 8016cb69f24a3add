#ifndef VAZEVEDI_SELECT_NTH_H_
#define VAZEVEDI_SELECT_NTH_H_

// Selection of the nth smallest int of a range, leaving every element of the
// range where the standard library's introselect (GNU libstdc++) leaves it:
// the underload estimate selects again and again in the tail the selection
// before left, so the arrangement, not only the nth value, shapes its result.
// The partitions find the elements that stop each scan a block at a time
// and then swap exactly the pairs a Hoare partition swaps.

namespace Kelvo {

// Rearranges [first, last) as std::nth_element(first, nth, last) does.
void select_nth(int* first, int* nth, int* last);

// How the partitions find and make their swaps: one element at a time; the
// elements that stop the scans found eight at a time (AVX2); and besides,
// the pairs of a block swapped sixteen at a time (AVX-512).
enum class select_route { one_by_one, avx2, avx512 };

// The best route the processor has.
select_route fastest_select_route();

// The same by the given route: the arrangement is the same by every route.
// REQUIRES: the processor has the route's instructions.
void select_nth(int* first, int* nth, int* last, select_route route);

}  // namespace Kelvo

#endif  // VAZEVEDI_SELECT_NTH_H_

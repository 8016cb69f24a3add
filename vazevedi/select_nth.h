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

// The same, the partitions finding their swaps eight elements at a time
// (AVX2) or one at a time: the arrangement is the same either way. The
// first form chooses by the processor.
void select_nth(int* first, int* nth, int* last, bool wide_lanes);

}  // namespace Kelvo

#endif  // VAZEVEDI_SELECT_NTH_H_

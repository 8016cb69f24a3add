#ifndef VAZEVEDI_SELECT_NTH_H_
#define VAZEVEDI_SELECT_NTH_H_

// Selection of the nth smallest int of a range, leaving every element of the
// range where the standard library's introselect (GNU libstdc++) leaves it:
// the underload estimate selects again and again in the tail the selection
// before left, so the arrangement, not only the nth value, shapes its result.
// The partitions run over blocks of the range without data-dependent
// branches and then swap exactly the pairs a Hoare partition swaps.

namespace Kelvo {

// Rearranges [first, last) as std::nth_element(first, nth, last) does.
void select_nth(int* first, int* nth, int* last);

}  // namespace Kelvo

#endif  // VAZEVEDI_SELECT_NTH_H_

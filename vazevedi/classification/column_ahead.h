#ifndef VAZEVEDI_COLUMN_AHEAD_H_
#define VAZEVEDI_COLUMN_AHEAD_H_

// Boxes and windows are worked on column by column, and each column's rows
// lie a whole image column away from the next one's, where the processor's
// own prefetching does not look. Asking for the rows four columns ahead
// takes 7 to 9 % off a whole run on a 3072 x 3072 frame.

#include <cstddef>
#include <cstdint>

#include "vazevedi/diffimage.h"

namespace Kelvo::classification {
// Included by the classification's source file alone, and kept local to it.
namespace {

// How far ahead of the column being worked on.
constexpr int columns_ahead = 4;

// The cache line of x86-64 processors.
constexpr std::size_t line_bytes = 64;

// Asks for the cache line that holds `byte`. In assembly: the compiler's own
// prefetch builtin drops some of the addresses taken from a column's data
// pointer.
inline void ask_for_line(const char* byte) { asm volatile("prefetcht0 %0" : : "m"(*byte)); }

// Asks for the cache lines of `rows` elements from `first` on.
template <typename T>
inline void ask_for_rows(const T* first, int rows) {
  const char* bytes = reinterpret_cast<const char*>(first);
  const std::size_t size = sizeof(T) * static_cast<std::size_t>(rows);
  for (std::size_t b = 0; b < size; b += line_bytes) ask_for_line(bytes + b);
  // The last line, when the rows start within a line.
  ask_for_line(bytes + size - 1);
}

// Asks for rows y0..y1 of column x: the values, the heights the box reads
// or writes, and the mask where pixels are masked (a mask read that misses
// the cache stalls a column as long as the rest of its work takes).
// REQUIRES: y0 <= y1.
inline void ask_for_column(const diffimage& d, int x, int y0, int y1) {
  ask_for_rows(d.pixelvalue[x].data() + y0, y1 - y0 + 1);
  ask_for_rows(d.signalheight[x].data() + y0, y1 - y0 + 1);
  if (const std::uint8_t* mk = d.mask_column(x)) ask_for_rows(mk + y0, y1 - y0 + 1);
}

}  // namespace
}  // namespace Kelvo::classification

#endif  // VAZEVEDI_COLUMN_AHEAD_H_

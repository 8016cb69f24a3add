#ifndef LIBIMAGE_FRAME_EXTENT_H_
#define LIBIMAGE_FRAME_EXTENT_H_

// How many bytes a frame may hold at most, judged from its first bytes: the
// bound that stops inflating a compressed frame once its header is known.

#include <cstddef>

namespace libimage {

// The most bytes a compressed frame may inflate to, whatever its header says.
constexpr std::size_t inflate_limit = std::size_t{2} << 30;

// Bytes of the frame's beginning that frame_bound needs to see.
constexpr std::size_t frame_head_bytes = std::size_t{256} << 10;

// A generous bound on the whole frame's length from its first `size` bytes:
// the header's own length plus what its pixel extents (or binary section)
// can take, plus room for trailing text; inflate_limit when the header is
// one of the known formats but gives no usable sizes; 0 when the bytes start
// no known format.
std::size_t frame_bound(const unsigned char* head, std::size_t size);

}  // namespace libimage

#endif  // LIBIMAGE_FRAME_EXTENT_H_

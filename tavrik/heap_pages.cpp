// Heap preparation for large images: one heap, grown ahead of need and
// advised for transparent huge pages. Only speed depends on it; any step the
// system refuses leaves ordinary allocation in place.

#include "heap_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool plain_malloc = false;  // the sanitizer brings its own allocator
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool plain_malloc = false;
#else
constexpr bool plain_malloc = true;
#endif
#else
constexpr bool plain_malloc = true;
#endif

constexpr std::uintptr_t small_page = 4096;
// Beyond this the heap grows as needed: a free top larger than the trim
// threshold (an int) would be handed back to the system at once.
constexpr std::size_t max_reserve = std::size_t{1536} << 20;

char* heap_start = nullptr;  // the break when the heap was first prepared
std::size_t reserved = 0;

void configure_once() {
  heap_start = static_cast<char*>(sbrk(0));
  // Freed blocks go back to this heap and are reused, never unmapped: the
  // next image and the next product find their pages already in place.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

}  // namespace

void prepare_heap(std::size_t bytes) {
  if (!plain_malloc) return;
  if (heap_start == nullptr) configure_once();
  if (heap_start == reinterpret_cast<char*>(-1)) return;
  if (bytes > max_reserve) bytes = max_reserve;
  if (bytes <= reserved) return;
  // Grows the heap's free top to `bytes` without touching its pages; when
  // the system refuses that much address space, to what it grants.
  void* block = nullptr;
  for (; bytes > reserved; bytes /= 2) {
    block = std::malloc(bytes);
    if (block != nullptr) break;
  }
  if (block == nullptr) return;
  std::free(block);
  reserved = bytes;

  char* top = static_cast<char*>(sbrk(0));
  const auto start = (reinterpret_cast<std::uintptr_t>(heap_start) + small_page - 1) &
                     ~(small_page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(top);
  if (top == reinterpret_cast<char*>(-1) || end <= start) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Heap preparation for large images: one heap, grown ahead of need and
// advised for transparent huge pages. Only speed depends on it; any step the
// system refuses leaves ordinary allocation in place.

#include "heap_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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
// Huge pages are asked for only while the system has this many times the
// reservation available: on a machine short of memory, faulting huge pages
// in can stall in compaction for longer than the small pages would cost.
constexpr std::size_t available_factor = 4;

// The state of the one heap of the process. Allocation itself is safe from
// any thread; the preparation steps are serialised by the lock.
struct heap_state {
  std::mutex lock;
  char* start = nullptr;  // the break when the heap was first prepared
  std::size_t reserved = 0;
  std::size_t populated = 0;  // bytes from `start` whose pages are asked for
};

heap_state& heap() {
  static heap_state state;
  return state;
}

void configure(heap_state& h) {
  h.start = static_cast<char*>(sbrk(0));
  // Freed blocks go back to this heap and are reused, never unmapped: the
  // next image and the next product find their pages already in place.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// MemAvailable from /proc/meminfo in bytes; 0 when it cannot be read.
std::size_t available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::size_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

// Faults in the pages of [begin, end) as writes would, without writing:
// blocks the process already uses there keep their contents.
void populate(char* begin, char* end) {
  // Pieces of a few huge pages, so that the allocating thread's own faults
  // never wait long behind this one on the same memory map.
  constexpr std::size_t piece = std::size_t{16} << 20;
  for (char* p = begin; p < end; p += piece) {
    const std::size_t length = std::min<std::size_t>(piece, static_cast<std::size_t>(end - p));
    if (madvise(p, length, MADV_POPULATE_WRITE) != 0) return;  // an older kernel: nothing lost
  }
}

}  // namespace

bool prepare_heap(std::size_t bytes) {
  if (!plain_malloc) return false;
  heap_state& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.start == nullptr) configure(h);
  if (h.start == reinterpret_cast<char*>(-1)) return false;
  if (bytes > max_reserve) bytes = max_reserve;
  if (bytes <= h.reserved) return true;
  // Grows the heap's free top to `bytes` without touching its pages; when
  // the system refuses that much address space, to what it grants.
  void* block = nullptr;
  for (; bytes > h.reserved; bytes /= 2) {
    block = std::malloc(bytes);
    if (block != nullptr) break;
  }
  if (block == nullptr) return false;
  std::free(block);
  h.reserved = bytes;

  const std::size_t available = available_memory();
  if (available / available_factor < bytes) return false;
  char* top = static_cast<char*>(sbrk(0));
  const auto start = (reinterpret_cast<std::uintptr_t>(h.start) + small_page - 1) &
                     ~(small_page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(top);
  if (top == reinterpret_cast<char*>(-1) || end <= start) return false;
  return madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) == 0;
}

void populate_heap(std::size_t bytes) {
  if (!plain_malloc) return;
  heap_state& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.start == nullptr || h.start == reinterpret_cast<char*>(-1)) return;
  if (bytes > h.reserved) bytes = h.reserved;
  if (bytes <= h.populated) return;
  const auto first = (reinterpret_cast<std::uintptr_t>(h.start) + h.populated + small_page - 1) &
                     ~(small_page - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(h.start) + bytes;
  const auto top = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t end = std::min(last, top) & ~(small_page - 1);
  if (end <= first) return;
  h.populated = bytes;
  char* const begin = reinterpret_cast<char*>(first);
  char* const stop = reinterpret_cast<char*>(end);
  try {
    // Detached: it touches nothing but the memory map, and a process that
    // ends before it is done loses nothing.
    std::thread(populate, begin, stop).detach();
  } catch (const std::system_error&) {
    populate(begin, stop);  // no thread to spare: the faults come now, in this one
  }
}

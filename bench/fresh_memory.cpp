// The cost of fresh memory on this machine: maps MiB of anonymous memory
// (huge pages advised, as the driver's heap is), writes one byte in every
// page, and prints the milliseconds. Run after a pause and back to back:
// on a virtual machine that hands freed memory back to its host, a page the
// process takes after a pause costs far more than one freed a moment ago,
// and a cold run of tavrik pays that for every array of the analysis.
//
//   fresh_memory 128     # prints "128 MiB in 231.4 ms"

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (mib <= 0 || mib > 65536) {
    std::fprintf(stderr, "usage: fresh_memory MIB (1 to 65536)\n");
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  const auto start = std::chrono::steady_clock::now();
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  madvise(block, bytes, MADV_HUGEPAGE);  // refused on some systems: then small pages
  volatile char* pages = static_cast<char*>(block);
  for (std::size_t at = 0; at < bytes; at += 4096) pages[at] = 1;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%ld MiB in %.1f ms\n", mib, took.count());
  munmap(block, bytes);
  return 0;
}

// The temporary-file table: each slot holds a path and the process that
// owns it (0 when free, -1 while the path is being copied in).

#include "temp_registry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int slot_count = 64;

struct slot {
  std::atomic<pid_t> owner{0};
  char path[PATH_MAX];
};

static_assert(std::atomic<pid_t>::is_always_lock_free,
              "slots are claimed from several processes and read in a signal handler");

slot own_table[slot_count];
slot* table = own_table;

void remove_where(bool (*matches)(pid_t, pid_t), pid_t owner) {
  for (int k = 0; k < slot_count; ++k) {
    const pid_t holder = table[k].owner.load();
    if (holder <= 0 || !matches(holder, owner)) continue;
    unlink(table[k].path);
    table[k].owner.store(0);
  }
}

}  // namespace

namespace temp_registry {

void share_with_children() {
  if (table != own_table) return;
  void* shared = mmap(nullptr, sizeof(slot) * slot_count, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;  // the workers' files then stay theirs to remove
  slot* slots = static_cast<slot*>(shared);
  for (int k = 0; k < slot_count; ++k) new (&slots[k]) slot;
  table = slots;
}

int add(const char* path) {
  // A library that ends the process with exit() (libjpeg on a write error)
  // leaves no file of this process behind.
  static const bool exit_hook = std::atexit([] { remove_of(getpid()); }) == 0;
  (void)exit_hook;
  if (std::strlen(path) >= PATH_MAX) return -1;
  for (int k = 0; k < slot_count; ++k) {
    pid_t free_slot = 0;
    if (!table[k].owner.compare_exchange_strong(free_slot, -1)) continue;
    std::strcpy(table[k].path, path);
    table[k].owner.store(getpid());
    return k;
  }
  return -1;
}

void forget(int slot_index) {
  if (slot_index >= 0 && slot_index < slot_count) table[slot_index].owner.store(0);
}

void remove_of(pid_t owner) {
  remove_where([](pid_t holder, pid_t wanted) { return holder == wanted; }, owner);
}

void remove_all() {
  remove_where([](pid_t, pid_t) { return true; }, 0);
}

}  // namespace temp_registry

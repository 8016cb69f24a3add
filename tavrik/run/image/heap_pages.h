#ifndef TAVRIK_HEAP_PAGES_H_
#define TAVRIK_HEAP_PAGES_H_

#include <cstddef>

// Readies the heap for an image whose working set is about `bytes`: every
// block comes from one heap that is kept between images and backed by
// transparent huge pages where the system offers them on request and has
// memory to spare. Page faults and page clearing otherwise cost as much as
// the analysis itself. The first call sets the allocator up for the whole
// process; calls from several threads are serialised.
//
// Returns whether huge pages were advised for the heap; false means some
// step was refused (or the program runs under a sanitizer's allocator) and
// allocation goes on as usual. Nothing but speed depends on it.
bool prepare_heap(std::size_t bytes);

#endif  // TAVRIK_HEAP_PAGES_H_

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

// Has a background thread fault in the first `bytes` of the prepared heap
// (at most what prepare_heap reserved), while this thread reads the image
// that will use them. A fresh page costs its clearing wherever it is first
// touched; on two cores that is done beside the read and the analysis
// instead of inside them, and a process's first image costs about what the
// next ones do. Pages already asked for are not asked for again; contents
// are never changed. Ask only for memory the image will use: every page
// faulted in counts as resident.
void populate_heap(std::size_t bytes);

#endif  // TAVRIK_HEAP_PAGES_H_

#ifndef TAVRIK_HEAP_PAGES_H_
#define TAVRIK_HEAP_PAGES_H_

#include <cstddef>

// Readies the heap for an image whose working set is about `bytes`: every
// block comes from one heap that is kept between images and backed by
// transparent huge pages where the system offers them on request. Page
// faults and page clearing otherwise cost as much as the analysis itself.
void prepare_heap(std::size_t bytes);

#endif  // TAVRIK_HEAP_PAGES_H_

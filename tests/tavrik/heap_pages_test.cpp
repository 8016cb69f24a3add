// Heap preparation changes nothing but speed: the analysis is the same
// before and after it, a reservation the system cannot grant falls back to
// ordinary allocation, and threads may prepare and allocate at once.

#include "run/image/heap_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "diffgen/diffgen.h"
#include "vazevedi/diffimage.h"

namespace {

struct analysis_figures {
  std::size_t maxima, spots, patches;
  double limit1, limit2;
  std::vector<double> heights;  // one column of signal heights
};

analysis_figures analyse_frame() {
  diffgen::pattern p;
  p.nslow = p.nfast = 400;
  p.distance = 30.0;
  p.saturated_spots = 2;
  const diffgen::image img = diffgen::make_pattern(p);
  Kelvo::diffimage d;
  d.set_imageheader(p.pixel_size, p.distance, p.wavelength, 0.0, 1.0, 20.05, 20.05);
  d.set_imagedata(img.pixels.data(), img.nslow, img.nfast);
  d.process();
  return {d.maximas.size(), d.spots.size(), d.overloadpatches.size(), d.resol_limit1,
          d.resol_limit2, d.signalheight[200]};
}

TEST(HeapPages, AnalysisIsTheSameBeforeAndAfterThePreparation) {
  const analysis_figures before = analyse_frame();
  prepare_heap(std::size_t{64} << 20);
  const analysis_figures after = analyse_frame();
  EXPECT_EQ(before.maxima, after.maxima);
  EXPECT_EQ(before.spots, after.spots);
  EXPECT_EQ(before.patches, after.patches);
  EXPECT_EQ(before.limit1, after.limit1);
  EXPECT_EQ(before.limit2, after.limit2);
  ASSERT_EQ(before.heights.size(), after.heights.size());
  EXPECT_EQ(std::memcmp(before.heights.data(), after.heights.data(),
                        before.heights.size() * sizeof(double)),
            0);
}

// A reservation beyond any machine is cut to what the system grants, or
// refused; either way large blocks are still allocated and written.
TEST(HeapPages, RefusedReservationFallsBackToOrdinaryAllocation) {
  for (std::size_t bytes : {std::size_t{0}, SIZE_MAX, SIZE_MAX / 2}) {
    prepare_heap(bytes);
    std::vector<std::uint8_t> block(std::size_t{32} << 20, 7);
    EXPECT_EQ(block.back(), 7);
  }
}

TEST(HeapPages, ThreadsPrepareAndAllocateTogether) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> sums(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &sums] {
      for (int i = 0; i < 20; ++i) {
        prepare_heap(static_cast<std::size_t>(1 + i % 5) << 20);
        std::vector<std::uint8_t> block(std::size_t{1} << 18, static_cast<std::uint8_t>(t));
        sums[t] += block[block.size() / 2];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(sums[t], 20u * t);
}

// Populating the heap ahead faults pages in without writing them: blocks
// written before and while it runs keep their bytes, and the analysis is
// the same.
TEST(HeapPages, PopulatingAheadKeepsWhatBlocksHold) {
  prepare_heap(std::size_t{96} << 20);
  std::vector<std::uint32_t> before(std::size_t{4} << 20);
  for (std::size_t i = 0; i < before.size(); ++i) {
    before[i] = static_cast<std::uint32_t>(i * 2654435761u);
  }
  const analysis_figures expected = analyse_frame();
  for (std::size_t bytes : {std::size_t{8} << 20, std::size_t{64} << 20, SIZE_MAX}) {
    populate_heap(bytes);
    std::vector<std::uint32_t> during(std::size_t{2} << 20, 0xa5a5a5a5u);
    const analysis_figures again = analyse_frame();
    EXPECT_EQ(again.spots, expected.spots);
    EXPECT_EQ(again.limit1, expected.limit1);
    EXPECT_EQ(std::memcmp(again.heights.data(), expected.heights.data(),
                          expected.heights.size() * sizeof(double)),
              0);
    EXPECT_TRUE(std::all_of(during.begin(), during.end(),
                            [](std::uint32_t v) { return v == 0xa5a5a5a5u; }));
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(before[i], static_cast<std::uint32_t>(i * 2654435761u)) << "word " << i;
  }
}

}  // namespace

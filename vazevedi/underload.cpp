// Underload estimate: the pixel value at or below which a pixel takes no part
// in the background statistics, found from quantiles of a fixed pixel sample.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "select_nth.h"
#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

constexpr int corner_divisor = 5;    // corner blocks are width/5 by height/5
constexpr int band_half_width = 20;  // the two centre bands are 40 pixels wide
constexpr int quantile_count = 30;
constexpr int default_quantile = quantile_count / 4;  // q[7]
static_assert(2 * band_half_width == diffimage::min_sample_extent, "the bands need 40 pixels");

// Four corner blocks, then a band across the whole width at the middle of y,
// then a band across the whole height at the middle of x that skips the stretch
// the first band took. Pixels where a corner block meets the first band are
// taken twice, on purpose: the order and the multiset both shape the quantiles.
// `take(x, y)` decides which pixels enter (masked pixels do not).
template <typename Take>
std::vector<int> underload_sample(const std::vector<std::vector<int>>& pixelvalue, int w, int h,
                                  Take take) {
  const int bw = w / corner_divisor;
  const int bh = h / corner_divisor;
  const std::int64_t n = 4 * static_cast<std::int64_t>(bw) * bh +
                         2 * band_half_width * (static_cast<std::int64_t>(w) + h) -
                         4 * band_half_width * band_half_width;
  std::vector<int> sample;
  sample.reserve(static_cast<std::size_t>(n));
  auto add = [&](int x, int y) {
    if (take(x, y)) sample.push_back(pixelvalue[x][y]);
  };
  for (int x = 0; x < bw; ++x) {
    for (int y = 0; y < bh; ++y) {
      add(x, y);
      add(x, h - 1 - y);
      add(w - 1 - x, y);
      add(w - 1 - x, h - 1 - y);
    }
  }
  for (int x = 0; x < w; ++x) {
    for (int y = h / 2 - band_half_width; y < h / 2 + band_half_width; ++y) add(x, y);
  }
  for (int x = w / 2 - band_half_width; x < w / 2 + band_half_width; ++x) {
    for (int y = 0; y < h / 2 - band_half_width; ++y) add(x, y);
    for (int y = h / 2 + band_half_width; y < h; ++y) add(x, y);
  }
  return sample;
}

}  // namespace

// Too small images (under 40 pixels either way), ragged arrays and samples
// without an unmasked pixel give 0.
int diffimage::get_underload() const {
  const int w = static_cast<int>(pixelvalue.size());
  if (w < diffimage::min_sample_extent) return 0;
  const int h = static_cast<int>(pixelvalue[1].size());
  if (h < diffimage::min_sample_extent) return 0;
  for (const auto& row : pixelvalue) {
    if (static_cast<int>(row.size()) < h) return 0;
  }

  std::vector<int> sample =
      pixelmask.empty()
          ? underload_sample(pixelvalue, w, h, [](int, int) { return true; })
          : underload_sample(pixelvalue, w, h, [this](int x, int y) { return !masked(x, y); });
  const std::int64_t n = static_cast<std::int64_t>(sample.size());
  if (n == 0) return 0;  // every sampled pixel is masked

  // Each selection works on the tail left by the one before, on the same
  // array: q[i] depends on how the selection left the elements it did not
  // pin down, so neither the ranges nor the selection may change.
  int* const s = sample.data();
  int q[quantile_count];
  for (int i = 0; i < quantile_count; ++i) {
    const std::int64_t lo = i * n / quantile_count;
    const std::int64_t pos = (i + 1) * n / (quantile_count + 1);
    select_nth(s + lo, s + pos, s + n);
    q[i] = s[pos];
  }

  const int top = quantile_count - 1;
  if (q[top] == q[top - 1] && q[top - 1] == q[top - 2]) {
    // The plateau reaches the top: take a high order statistic of the whole sample.
    const std::int64_t pos = (quantile_count + 2) * n / (quantile_count + 3);
    select_nth(s, s + pos, s + n);
    return s[pos];
  }
  // The highest run of three equal quantiles wins; the underload is the
  // quantile just above it.
  for (int k = top - 1; k >= 2; --k) {
    if (q[k] == q[k - 1] && q[k - 1] == q[k - 2]) return q[k + 1];
  }
  return q[default_quantile];
}

}  // namespace Kelvo

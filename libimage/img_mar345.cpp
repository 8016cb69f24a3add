// MAR345 image-plate files: 16 header words in either byte order (marker 1234
// in word 0), overflow records for pixels beyond 16 bits, a text line that
// announces the packed pixels, and the pixels as a CCP4 "pack" bit stream.
//
// The stream is a run of blocks. A block opens with a 6-bit header: the low
// three bits give the pixel count (2^n), the next three an index into the
// field widths. Each pixel then carries a two's-complement difference from a
// predictor built from pixels already decoded. Fields are read least
// significant bit first and may cross byte boundaries.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "libimage/img.h"
#include "format_readers.h"
#include "reader_file.h"

namespace {

constexpr std::int32_t byte_order_marker = 1234;
constexpr int header_word_count = 16;
constexpr std::int64_t header_rest_bytes = 4032;  // bytes 64 to 4095
constexpr int max_side = 46340;  // the largest side whose pixel count fits an int
constexpr int line_capacity = 64;
constexpr int field_widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};

struct mar345_header {
  int size = 0;                      // pixels per side; the image is square
  std::int32_t overflow_count = 0;   // records of (address, value) pairs
  bool reversed = false;             // header words came in the other byte order
};

int store_tags(img_object* img, const std::int32_t* word) {
  int status = img_set_field(img, "DETECTOR", "MAR 345");
  if (status) return status;

  // A missing pixel extent borrows the other one.
  std::int32_t length = word[6];
  std::int32_t height = word[7];
  if (length <= 0) length = height;
  if (height <= 0) height = length;
  if (length > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g %.6g", length / 1000.0, height / 1000.0);
    status = img_set_field(img, "PIXEL SIZE", text);
    if (status) return status;
  }

  status = img_set_number(img, "WAVELENGTH", "%.6f", word[8] / 1000000.0);
  if (status) return status;
  status = img_set_number(img, "DISTANCE", "%.6g", word[9] / 1000.0);
  if (status) return status;
  status = img_set_field(img, "OSCILLATION AXIS", "PHI");
  if (status) return status;
  status = img_set_number(img, "PHI", "%.6g", word[10] / 1000.0);
  if (status) return status;
  // The difference in double: two int32 angles may not subtract within int.
  const double range = (static_cast<double>(word[11]) - word[10]) / 1000.0;
  return img_set_number(img, "OSCILLATION RANGE", "%.6g", range);
}

int img_read_mar345header(img_object* img, libimage::reader_file& file, mar345_header* header) {
  std::int32_t word[header_word_count];
  for (std::int32_t& w : word) {
    if (img_read_i4(file.get(), &w)) return IMG_FILE_SHORT;  // too short to be one
  }
  if (word[0] != byte_order_marker) {
    for (std::int32_t& w : word) w = img_swap_i4(w);
    header->reversed = true;
    if (word[0] != byte_order_marker) return IMG_FORMAT_ERROR;
  }
  header->size = word[1];
  header->overflow_count = word[2];

  if (store_tags(img, word) != IMG_OK) return libimage::out_of_memory(img);

  // The overflow records start at byte 4096; without them the text lines may
  // begin right after the header words.
  if (header->overflow_count > 0 && !file.skip(header_rest_bytes)) {
    return img_fail(img, IMG_FILE_SHORT,
                    "truncated: header claims overflow records from byte 4096, file ends before");
  }
  return IMG_OK;
}

// Most pixels that `bytes` bytes of packed stream can describe: every block
// header takes 6 bits and stands for at most 128 pixels.
std::int64_t max_packed_pixels(std::int64_t bytes) {
  return (bytes * 8 / 6 + 1) * 128;
}

// Searches the text lines for the one that announces the packed pixels and
// leaves the file right behind its line feed. Lines longer than the buffer
// restart it with a "-", so their remainder can never match; the line feed
// that arrives at a full buffer is lost the same way.
int find_packed_line(std::FILE* file, int* version) {
  char line[line_capacity];
  int length = 0;
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (length == line_capacity - 1) {
      line[0] = '-';
      length = 1;
      continue;
    }
    line[length++] = static_cast<char>(c);
    if (c != '\n') continue;
    line[length] = '\0';
    length = 0;

    int x = 0;
    int y = 0;
    std::sscanf(line, "CCP4 packed image, X: %04d, Y: %04d", &x, &y);
    if (x != 0 && y != 0) {
      *version = 1;
      return IMG_OK;
    }
    int v = 0;
    x = 0;
    y = 0;
    std::sscanf(line, "CCP4 packed image V%d, X: %04d, Y: %04d", &v, &x, &y);
    if (x != 0 && y != 0) {
      *version = v;
      return IMG_OK;
    }
  }
  return IMG_FORMAT_ERROR;
}

// The packed stream as a source of bit fields. Bytes come from the file in
// large chunks; a field takes only the bytes it needs, so the stream counts as
// short only when a needed bit is missing.
class packed_bits {
 public:
  explicit packed_bits(std::FILE* file) : file_(file), chunk_(1 << 16) {}

  // The next `width` (1 to 32) bits, the first one read as bit 0; false when
  // the file ends first.
  bool read(int width, std::uint32_t* field) {
    while (held_ < width) {
      if (next_ == end_ && !refill()) return false;
      reservoir_ |= static_cast<std::uint64_t>(chunk_[next_++]) << held_;
      held_ += 8;
    }
    *field = static_cast<std::uint32_t>(reservoir_ & ((std::uint64_t{1} << width) - 1));
    reservoir_ >>= width;
    held_ -= width;
    return true;
  }

 private:
  bool refill() {
    end_ = std::fread(chunk_.data(), 1, chunk_.size(), file_);
    next_ = 0;
    return end_ > 0;
  }

  std::FILE* file_;
  std::vector<unsigned char> chunk_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t reservoir_ = 0;  // bits not yet used, the next one at bit 0
  int held_ = 0;                 // number of bits in the reservoir
};

// The low 16 bits of a pixel as a signed number.
inline int signed16(int value) { return value >= 32768 ? value - 65536 : value; }

// Prediction for pixel k from the pixels before it, r the row length. The
// first row predicts from the pixel before, and so does the first pixel of
// the second row (from the end of the first). Later pixels average the three
// pixels above and the one before, as plain raster offsets with no special
// case at row ends; the division truncates toward zero.
inline int predict(const int* pixel, std::int64_t k, std::int64_t r) {
  if (k == 0) return 0;
  if (k <= r) return pixel[k - 1];
  const int* above = pixel + (k - r);
  return (signed16(above[-1]) + signed16(above[0]) + signed16(above[1]) +
          signed16(pixel[k - 1]) + 2) / 4;
}

// Decodes side x side pixels into `pixel`; stops as soon as the last one is
// stored, even inside a block.
int unpack_ccp4(std::FILE* file, int* pixel, std::int64_t side) {
  const std::int64_t total = side * side;
  packed_bits bits(file);
  std::int64_t k = 0;
  while (k < total) {
    std::uint32_t block;
    if (!bits.read(6, &block)) return IMG_FILE_SHORT;
    const std::int64_t block_end = std::min(total, k + (std::int64_t{1} << (block & 7)));
    const int width = field_widths[(block >> 3) & 7];
    // Differences as 32-bit two's complement; sums wrap and keep 16 bits.
    const std::uint32_t sign_bit = width > 0 ? std::uint32_t{1} << (width - 1) : 0;
    const std::uint32_t sign_fill = width < 32 ? ~((sign_bit << 1) - 1) : 0;
    for (; k < block_end; ++k) {
      std::uint32_t difference = 0;
      if (width > 0) {
        if (!bits.read(width, &difference)) return IMG_FILE_SHORT;
        if (difference & sign_bit) difference |= sign_fill;
      }
      const std::uint32_t sum = static_cast<std::uint32_t>(predict(pixel, k, side)) + difference;
      pixel[k] = static_cast<int>(sum & 0xffffu);
    }
  }
  return IMG_OK;
}

// Rejects a side whose pixels the rest of the file cannot hold before the
// pixel buffer is allocated; `overflow_count` records of 8 bytes come first.
int check_side(img_object* img, const libimage::reader_file& file, int side,
               std::int32_t overflow_count) {
  if (side > max_side) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: image side %d is beyond %d", side, max_side);
  }
  std::int64_t left = file.bytes_left();
  if (left < 0) return IMG_OK;
  if (overflow_count > 0) {
    const std::int64_t record_bytes = std::int64_t{8} * overflow_count;
    if (record_bytes > left) {
      return img_fail(img, IMG_FILE_SHORT,
                      "truncated: header claims %lld bytes of overflow records, file holds %lld",
                      static_cast<long long>(record_bytes), static_cast<long long>(left));
    }
    left -= record_bytes;
  }
  const std::int64_t pixels = std::int64_t{side} * side;
  if (pixels > max_packed_pixels(left)) {
    return img_fail(img, IMG_FILE_SHORT,
                    "truncated: header claims %d x %d packed pixels, file holds %lld bytes for them",
                    side, side, static_cast<long long>(left));
  }
  return IMG_OK;
}

int img_read_mar345data(img_object* img, libimage::reader_file& file, const mar345_header& header) {
  const int side = header.size;
  if (side > 0) {
    const int status = check_side(img, file, side, header.overflow_count);
    if (status) return status;
  }
  int status = img_set_dimensions(img, side, side);
  if (status == IMG_NO_MEMORY) return libimage::out_of_memory(img);
  if (status) return img_fail(img, status, "corrupt: negative image side %d", side);
  if (side == 0) return IMG_OK;

  std::vector<std::int32_t> overflow;
  if (header.overflow_count > 0) {
    overflow.resize(2 * static_cast<std::size_t>(header.overflow_count));
    for (std::int32_t& w : overflow) {
      if (img_read_i4(file.get(), &w)) {
        return img_fail(img, IMG_FILE_SHORT, "truncated: file ends inside the overflow records");
      }
      if (header.reversed) w = img_swap_i4(w);
    }
  }

  int version = 0;
  if (find_packed_line(file.get(), &version) != IMG_OK) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: no \"CCP4 packed image\" line");
  }
  if (version > 1) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: packed image version %d is unknown", version);
  }

  if (unpack_ccp4(file.get(), img->image, side) != IMG_OK) {
    return img_fail(img, IMG_FILE_SHORT, "truncated: packed pixels end before pixel %d x %d",
                    side, side);
  }

  // Overflow addresses count from 0 in raster order.
  for (std::size_t r = 0; r < overflow.size(); r += 2) {
    const std::int32_t address = overflow[r];
    const std::int32_t row = address / side;
    const std::int32_t column = address % side;
    if (row < 0 || row >= side || column < 0 || column >= side) {
      return img_fail(img, IMG_FORMAT_ERROR, "corrupt: overflow record at %d lies outside the image",
                      address);
    }
    img->image[static_cast<std::int64_t>(row) * side + column] = overflow[r + 1];
  }
  return IMG_OK;
}

}  // namespace

int libimage::read_mar345(img_object* img, reader_file& file) {
  mar345_header header;
  const int status = img_read_mar345header(img, file, &header);
  return status ? status : img_read_mar345data(img, file, header);
}

int img_read_mar345(img_object* img, const char* path) {
  return libimage::read_image_file(img, path, [img](libimage::reader_file& file) {
    return libimage::read_mar345(img, file);
  });
}

// SMV files: a text header "{ KEY=VALUE; ... }" padded to HEADER_BYTES bytes,
// then SIZE2 rows of SIZE1 pixels of 1, 2 or 4 bytes in the byte order that
// BYTE_ORDER names. The reader keeps every header pair as a tag and adds a
// few derived tags; the writer emits 16- or 32-bit unsigned pixels.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libimage/img.h"
#include "format_readers.h"
#include "reader_file.h"

namespace {

constexpr std::size_t chunk_bytes = 4096;  // pixel data are read and written in blocks of this size
constexpr std::size_t line_step = 256;     // header line storage grows by this many bytes

// The text of one header line, NUL-terminated on demand. Plain malloc storage
// so that running out of memory is a code, not an exception.
class line_text {
 public:
  line_text() = default;
  line_text(const line_text&) = delete;
  line_text& operator=(const line_text&) = delete;
  ~line_text() { std::free(data_); }

  // False when the storage cannot grow. One byte is always kept spare so that
  // a key or value can be terminated in place.
  bool append(char c) {
    if (length_ + 2 > capacity_) {
      char* grown = static_cast<char*>(std::realloc(data_, capacity_ + line_step));
      if (!grown) return false;
      data_ = grown;
      capacity_ += line_step;
    }
    data_[length_++] = c;
    return true;
  }
  void clear() { length_ = 0; }
  std::size_t length() const { return length_; }

  // Cuts [begin, end) out of the text with trailing spaces removed, by
  // writing a NUL behind it; the bytes after `end` are no longer needed.
  char* terminate_trimmed(std::size_t begin, std::size_t end) {
    while (end > begin && data_[end - 1] == ' ') --end;
    data_[end] = '\0';
    return data_ + begin;
  }

 private:
  char* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

// Scans the header text up to its closing "}", storing each pair as a tag.
// Returns 0, 2 (line storage exhausted) or 16; `bytes_read` counts every byte.
// A header whose first pair is HEADER_BYTES is taken as SMV: only its
// failures carry a reason.
int scan_header_pairs(img_object* img, std::FILE* file, std::int64_t* bytes_read) {
  line_text line;
  bool opened = false;      // the first "{" has been read
  bool first_pair = true;   // no pair stored yet in the whole header
  bool line_done = false;   // this line stored its pair: ignore up to the newline
  bool has_equals = false;  // this line has an "="
  std::size_t key_end = 0;      // position of the line's first "="
  std::size_t value_begin = 0;  // position just after the line's last "="

  for (;;) {
    const int byte = std::getc(file);
    if (byte == EOF) {
      if (first_pair) return IMG_FORMAT_ERROR;
      return img_fail(img, IMG_FORMAT_ERROR,
                      "truncated: the header ends after %lld bytes without its closing brace",
                      static_cast<long long>(*bytes_read));
    }
    ++*bytes_read;
    char c = static_cast<char>(byte);
    if (c == '\r') continue;
    if (c == '\t') c = ' ';
    if (!opened) {
      opened = c == '{';
      continue;
    }
    if (c == '}') return IMG_OK;  // ends the header wherever it stands
    if (c == '\n') {
      line.clear();
      line_done = false;
      has_equals = false;
      continue;
    }
    if (line_done) continue;
    // Leading spaces of keys and of values never reach the line text.
    if (c == ' ' && (line.length() == 0 || (has_equals && line.length() == value_begin))) {
      continue;
    }
    if (c == ';' && has_equals) {
      const char* value = line.terminate_trimmed(value_begin, line.length());
      const char* key = line.terminate_trimmed(0, key_end);
      img_set_field(img, key, value);  // a failed store is not fatal here
      line_done = true;
      if (first_pair && std::strcmp(key, "HEADER_BYTES") != 0) return IMG_FORMAT_ERROR;
      first_pair = false;
      continue;
    }
    if (!line.append(c)) return libimage::out_of_memory(img);
    if (c == '=') {
      // The key ends at the first "="; the value starts after the last one.
      if (!has_equals) key_end = line.length() - 1;
      has_equals = true;
      value_begin = line.length();
    }
  }
}

// The derived tags, stored in a fixed order; the OR of the store codes.
int store_derived_tags(img_object* img) {
  int status = 0;
  status |= img_set_number(img, "PIXEL SIZE", "%.6g", img_get_number(img, "PIXEL_SIZE"));
  status |= img_set_number(img, "OSCILLATION RANGE", "%.6g", img_get_number(img, "OSC_RANGE"));
  status |= img_set_number(img, "EXPOSURE TIME", "%.6g", img_get_number(img, "TIME"));
  status |= img_set_number(img, "TWO THETA", "%.6g", img_get_number(img, "TWOTHETA"));
  // Truncated toward zero before comparing, so 1152.7 counts as 1152.
  const double size1 = std::trunc(img_get_number(img, "SIZE1"));
  const double size2 = std::trunc(img_get_number(img, "SIZE2"));
  if (size1 == 1152.0 && size2 == 1152.0) {
    status |= img_set_field(img, "DETECTOR", "ADSC QUANTUM1");
  }
  if (size1 == 2304.0 && size2 == 2304.0) {
    status |= img_set_field(img, "DETECTOR", "ADSC QUANTUM4");
  }
  char centre[128];
  std::snprintf(centre, sizeof centre, "%.6g %.6g", img_get_number(img, "BEAM_CENTER_X"),
                img_get_number(img, "BEAM_CENTER_Y"));
  status |= img_set_field(img, "BEAM CENTRE", centre);
  if (const char* axis = img_get_field(img, "AXIS")) {
    char upper[64];
    std::size_t k = 0;
    for (; k < sizeof upper - 1 && axis[k]; ++k) {
      upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(axis[k])));
    }
    upper[k] = '\0';
    status |= img_set_field(img, "OSCILLATION AXIS", upper);
  }
  return status;
}

int img_read_smvheader(img_object* img, libimage::reader_file& file) {
  std::int64_t bytes_read = 0;
  const int scanned = scan_header_pairs(img, file.get(), &bytes_read);
  if (scanned != IMG_OK) return scanned;

  // A header closed before any pair is no SMV header.
  if (!img_get_field(img, "HEADER_BYTES")) return IMG_FORMAT_ERROR;
  const double header_bytes = std::trunc(img_get_number(img, "HEADER_BYTES"));
  if (!(header_bytes >= 1.0)) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: HEADER_BYTES is not a positive number");
  }
  // Compare with the file's length before skipping, so that an absurd
  // HEADER_BYTES ends at once instead of after reading the file byte by byte.
  const std::int64_t length = file.length();
  const std::int64_t padding = static_cast<std::int64_t>(std::min(header_bytes, 9.0e18)) - bytes_read;
  if (header_bytes >= 9.0e18 || (length >= 0 && header_bytes > static_cast<double>(length)) ||
      (padding > 0 && !file.skip(padding))) {
    return img_fail(img, IMG_FILE_SHORT, "truncated: header claims %.0f bytes of header, file holds %lld",
                    header_bytes, static_cast<long long>(length));
  }
  // A "}" at or beyond HEADER_BYTES means the data follow it directly.
  const int stored = store_derived_tags(img);
  return stored == IMG_OK ? IMG_OK : libimage::out_of_memory(img);
}

struct pixel_format {
  int width = 1;  // bytes per pixel: 1, 2 or 4
  bool little_endian = true;
  bool is_signed = false;  // two's complement 1- or 2-byte pixels
};

pixel_format pixel_format_of(const char* byte_order, const char* type) {
  pixel_format format;
  format.little_endian = byte_order[0] == 'l' || byte_order[0] == 'L';
  if (std::strstr(type, "short") || std::strstr(type, "mad")) format.width = 2;
  if (std::strstr(type, "long")) format.width = 4;  // wins over "short"
  format.is_signed = format.width != 4 && std::strstr(type, "signed") &&
                     !std::strstr(type, "unsigned");
  return format;
}

// One pixel from its bytes in file order. Instantiated per pixel format so
// that the per-pixel loop carries no format tests.
template <int width, bool little_endian, bool is_signed>
int pixel_value(const unsigned char* b) {
  if constexpr (width == 1) {
    const int value = b[0];
    return is_signed && value >= 0x80 ? value - 0x100 : value;
  } else if constexpr (width == 2) {
    const int value = little_endian ? b[0] | b[1] << 8 : b[0] << 8 | b[1];
    return is_signed && value >= 0x8000 ? value - 0x10000 : value;
  } else {
    const std::uint32_t value =
        little_endian ? std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                            std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24
                      : std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                            std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
    return static_cast<std::int32_t>(value);  // 2^31 and above become negative
  }
}

template <int width, bool little_endian, bool is_signed>
void convert_run(const unsigned char* bytes, std::size_t count, int* out) {
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = pixel_value<width, little_endian, is_signed>(bytes + width * k);
  }
}

// Converts `count` whole pixels starting at `bytes` into `out`.
void convert_pixels(const unsigned char* bytes, std::size_t count, const pixel_format& format,
                    int* out) {
  const bool le = format.little_endian;
  const bool sg = format.is_signed;
  switch (format.width) {
    case 1:
      return sg ? convert_run<1, true, true>(bytes, count, out)
                : convert_run<1, true, false>(bytes, count, out);
    case 2:
      if (le) {
        return sg ? convert_run<2, true, true>(bytes, count, out)
                  : convert_run<2, true, false>(bytes, count, out);
      }
      return sg ? convert_run<2, false, true>(bytes, count, out)
                : convert_run<2, false, false>(bytes, count, out);
    default:  // 4-byte pixels are always taken as signed 32-bit values
      return le ? convert_run<4, true, false>(bytes, count, out)
                : convert_run<4, false, false>(bytes, count, out);
  }
}

// Integer part of a header extent; -1 when negative or beyond int.
int extent_of(double value) {
  const double whole = std::trunc(value);
  if (!(whole >= 0.0) || whole > static_cast<double>(INT_MAX)) return -1;
  return static_cast<int>(whole);
}

int img_read_smvdata(img_object* img, libimage::reader_file& file) {
  const char* byte_order = img_get_field(img, "BYTE_ORDER");
  if (!byte_order) return img_fail(img, IMG_FORMAT_ERROR, "corrupt: the header has no BYTE_ORDER");
  const char* type = img_get_field(img, "TYPE");
  if (!type) return img_fail(img, IMG_FORMAT_ERROR, "corrupt: the header has no TYPE");
  const pixel_format format = pixel_format_of(byte_order, type);

  const int size1 = extent_of(img_get_number(img, "SIZE1"));
  int size2 = extent_of(img_get_number(img, "SIZE2"));
  if (size1 < 0 || size2 < 0) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: SIZE1 or SIZE2 is negative or beyond int");
  }
  if (size1 > 0 && size2 == 0) size2 = 1;
  const std::int64_t pixels = static_cast<std::int64_t>(size1) * size2;
  if (pixels == 0) {
    return img_set_dimensions(img, size2, size1) == IMG_OK ? IMG_OK : IMG_FORMAT_ERROR;
  }
  // A header may claim far more pixels than the file holds: refuse before
  // allocating the buffer for them. (Divided, as the product may pass 2^63.)
  const std::int64_t left = file.bytes_left();
  if (left >= 0 && pixels > left / format.width) {
    // In double: the claim may pass 2^63 bytes.
    return img_fail(img, IMG_FILE_SHORT, "truncated: header claims %.0f bytes of pixels, file holds %lld",
                    static_cast<double>(pixels) * format.width, static_cast<long long>(left));
  }
  // The pixel buffer is indexed with int arithmetic by its users.
  if (pixels > INT_MAX) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: %d x %d pixels are more than an image holds",
                    size1, size2);
  }
  if (img_set_dimensions(img, size2, size1) != IMG_OK) return libimage::out_of_memory(img);

  // Whole pixels per block: the block length is a multiple of every width.
  unsigned char* chunk = static_cast<unsigned char*>(std::malloc(chunk_bytes));
  if (!chunk) return libimage::out_of_memory(img);
  const std::size_t width = static_cast<std::size_t>(format.width);
  const std::size_t total = static_cast<std::size_t>(pixels);
  const std::size_t per_chunk = chunk_bytes / width;
  int result = IMG_OK;
  for (std::size_t stored = 0; stored < total;) {
    const std::size_t count = total - stored < per_chunk ? total - stored : per_chunk;
    if (!file.read_exact(chunk, count * width)) {
      result = img_fail(img, IMG_FILE_SHORT, "truncated: pixel data end before pixel %zu of %zu",
                        stored + count, total);
      break;
    }
    convert_pixels(chunk, count, format, img->image + stored);
    stored += count;
  }
  std::free(chunk);
  return result;
}

// The only tags besides the fixed keys that a written header holds, in order.
constexpr const char* written_tags[] = {
    "PIXEL_SIZE", "BIN",      "ADC",        "DETECTOR_SN",   "DATE",         "TIME",
    "DISTANCE",   "PHI",      "OMEGA",      "KAPPA",         "AXIS",         "OSC_START",
    "OSC_RANGE",  "WAVELENGTH", "BEAM_CENTER_X", "BEAM_CENTER_Y"};

constexpr int header_reserve = 128;  // the fixed lines, the "}" and the form feed
constexpr int header_unit = 512;     // HEADER_BYTES is a multiple of this

// HEADER_BYTES for the object's table tags; -1 beyond what "%5d" can carry.
std::int64_t header_length_for(const img_object* img) {
  std::int64_t length = header_reserve;
  for (const char* name : written_tags) {
    // Each line is the name, "=", the text, ";" and the newline.
    if (const char* text = img_get_field(img, name)) {
      length += static_cast<std::int64_t>(std::strlen(name) + std::strlen(text) + 3);
    }
  }
  length = (length + header_unit - 1) / header_unit * header_unit;
  return length > INT_MAX ? -1 : length;
}

// Writes the header text; false on a failed write. `written` counts its bytes.
bool write_header_text(const img_object* img, std::FILE* file, int header_bytes,
                       const char* type, std::int64_t* written) {
  int n = std::fprintf(file,
                       "{\nHEADER_BYTES=%5d;\nDIM=2;\nBYTE_ORDER=%s;\nTYPE=%s;\nSIZE1=%d;\nSIZE2=%d;\n",
                       header_bytes, libimage::host_is_little_endian() ? "little_endian" : "big_endian",
                       type, img->size[1], img->size[0]);
  if (n < 0) return false;
  *written += n;
  for (const char* name : written_tags) {
    const char* text = img_get_field(img, name);
    if (!text) continue;
    n = std::fprintf(file, "%s=%s;\n", name, text);
    if (n < 0) return false;
    *written += n;
  }
  if (std::fputs("}\f", file) < 0) return false;
  *written += 2;
  return true;
}

bool write_padding(std::FILE* file, std::int64_t count) {
  char spaces[header_unit];
  std::memset(spaces, ' ', sizeof spaces);
  while (count > 0) {
    const std::size_t part =
        count < header_unit ? static_cast<std::size_t>(count) : sizeof spaces;
    if (std::fwrite(spaces, 1, part, file) != part) return false;
    count -= static_cast<std::int64_t>(part);
  }
  return true;
}

// Pixels in buffer order, clamped to [min, max], in host byte order.
template <typename word>
bool write_pixels(const img_object* img, std::FILE* file, int min, int max) {
  if (!img->image) return true;
  const std::size_t total =
      static_cast<std::size_t>(img->size[0]) * static_cast<std::size_t>(img->size[1]);
  constexpr std::size_t per_block = chunk_bytes / sizeof(word);
  word block[per_block];
  for (std::size_t done = 0; done < total;) {
    const std::size_t count = total - done < per_block ? total - done : per_block;
    const int* in = img->image + done;
    for (std::size_t k = 0; k < count; ++k) {
      const int value = in[k] < min ? min : (in[k] >= max ? max : in[k]);
      block[k] = static_cast<word>(value);
    }
    if (std::fwrite(block, sizeof(word), count, file) != count) return false;
    done += count;
  }
  return true;
}

}  // namespace

int libimage::read_smv(img_object* img, reader_file& file) {
  const int result = img_read_smvheader(img, file);
  return result == IMG_OK ? img_read_smvdata(img, file) : result;
}

int img_read_smv(img_object* img, const char* path) {
  return libimage::read_image_file(img, path, [img](libimage::reader_file& file) {
    return libimage::read_smv(img, file);
  });
}

namespace {

enum class smv_pixels { unsigned_short, unsigned_long, signed_long };

int write_smv(const img_object* img, const char* path, smv_pixels pixels) {
  if (!img || !path) return IMG_BAD_ARGUMENT;
  const std::int64_t header_bytes = header_length_for(img);
  if (header_bytes < 0) return IMG_BAD_ARGUMENT;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return IMG_CANNOT_OPEN;

  const char* type = pixels == smv_pixels::unsigned_short  ? "unsigned_short"
                     : pixels == smv_pixels::unsigned_long ? "unsigned_long"
                                                           : "signed_long";
  std::int64_t written = 0;
  if (!write_header_text(img, file, static_cast<int>(header_bytes), type, &written)) {
    std::fclose(file);
    return IMG_WRITE_ERROR;
  }
  if (written > header_bytes) {
    std::fclose(file);
    return IMG_BAD_ARGUMENT;
  }
  bool data_ok = write_padding(file, header_bytes - written);
  if (pixels == smv_pixels::unsigned_short) {
    data_ok = data_ok && write_pixels<std::uint16_t>(img, file, 0, 65535);
  } else if (pixels == smv_pixels::unsigned_long) {
    data_ok = data_ok && write_pixels<std::uint32_t>(img, file, 0, INT_MAX);
  } else {
    data_ok = data_ok && write_pixels<std::int32_t>(img, file, INT_MIN, INT_MAX);
  }
  // fclose flushes the last buffered bytes, so its failure is a write failure.
  const bool closed = std::fclose(file) == 0;
  return data_ok && closed ? IMG_OK : IMG_WRITE_ERROR;
}

}  // namespace

int img_write_smv(const img_object* img, const char* path, unsigned bits) {
  return write_smv(img, path, bits > 16 ? smv_pixels::unsigned_long : smv_pixels::unsigned_short);
}

int img_write_smv_signed(const img_object* img, const char* path) {
  return write_smv(img, path, smv_pixels::signed_long);
}

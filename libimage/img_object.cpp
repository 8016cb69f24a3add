// The image object: its life cycle, the tag store (name/text pairs kept as a
// prefix of a slot array that grows by 64), numbers kept as text, dimensions
// and pixel access, and img_read's trial of the three format readers.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "libimage/img.h"
#include "format_readers.h"
#include "compressed/inflate_frame.h"
#include "reader_file.h"

namespace {

constexpr int slot_step = 64;  // the slot array grows in steps of this many slots

char* copy_string(const char* text) {
  const std::size_t length = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(length));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

// Slot index of `name`, searched from the last slot down; -1 when absent.
int find_slot(const img_object* img, const char* name) {
  for (int slot = img->tags - 1; slot >= 0; --slot) {
    const char* slot_name = img->tag[slot].name;
    if (slot_name && std::strcmp(slot_name, name) == 0) return slot;
  }
  return -1;
}

void clear_tags(img_object* img) {
  for (int slot = img->tags - 1; slot >= 0; --slot) {
    std::free(img->tag[slot].name);
    std::free(img->tag[slot].text);
  }
  std::free(img->tag);
  img->tag = nullptr;
  img->tags = 0;
}

// Length of the longest leading decimal number of `text` (optional sign,
// digits with an optional fraction, optional exponent); 0 when there is none.
std::size_t decimal_prefix_length(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  const char* digits_start = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  bool any_digit = p != digits_start;
  if (*p == '.') {
    const char* fraction_start = ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    any_digit = any_digit || p != fraction_start;
  }
  if (!any_digit) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (std::isdigit(static_cast<unsigned char>(*q))) {
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  return static_cast<std::size_t>(p - text);
}

}  // namespace

img_object* img_open() {
  img_object* img = static_cast<img_object*>(std::malloc(sizeof(img_object)));
  if (!img) return nullptr;
  img->tags = 0;
  img->tag = nullptr;
  img->size[0] = 0;
  img->size[1] = 0;
  img->image = nullptr;
  img->mask = nullptr;
  img->error[0] = '\0';
  return img;
}

int img_close(img_object* img) {
  if (!img) return IMG_BAD_ARGUMENT;
  clear_tags(img);
  std::free(img->image);
  std::free(img->mask);
  std::free(img);
  return IMG_OK;
}

namespace {

// Why `path` cannot be read at all, recorded in `img`; false when it is an
// ordinary file that can be opened for reading.
bool refuse_unreadable(img_object* img, const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) {
    libimage::cannot_open(img, errno);
    return true;
  }
  // Each reader opens the file anew, which only an ordinary file allows; a
  // pipe or a device could also block the open or never end.
  if (!S_ISREG(info.st_mode)) {
    img_fail(img, IMG_BAD_ARGUMENT, "not an ordinary file");
    return true;
  }
  const libimage::reader_file probe(path);
  if (!probe.is_open()) {
    libimage::cannot_open(img, errno);
    return true;
  }
  return false;
}

// A CBF file announces itself in its first bytes; the readers tried after it
// would scan its binary section in vain. Each reader is there twice: over a
// path, and over a file already open (an inflated frame in memory).
struct format_reader {
  img_reader by_path;
  int (*by_file)(img_object* img, libimage::reader_file& file);
};
constexpr format_reader readers[] = {{img_read_cbf, libimage::read_cbf},
                                     {img_read_mar345, libimage::read_mar345},
                                     {img_read_mar300, libimage::read_mar300},
                                     {img_read_smv, libimage::read_smv}};

// Tries the readers in turn, `read_with` running one of them; the reason of
// a failure is left in `reason` (empty when no reader took the format).
// The order matters: each format is rejected by the readers tried before
// its own, and a failed attempt leaves its tags for the next to overwrite.
// A reader that took the file for its own format says why it failed; the
// first such reason is the one kept. A CBF file is no other format.
template <typename reader_call>
int try_readers(img_object* img, reader_call&& read_with, char* reason) {
  for (const format_reader& reader : readers) {
    img->error[0] = '\0';
    if (read_with(reader) == IMG_OK) return IMG_OK;
    if (reason[0] == '\0') std::memcpy(reason, img->error, sizeof img->error);
    if (reader.by_path == img_read_cbf && reason[0] != '\0') break;
  }
  return IMG_BAD_ARGUMENT;
}

int inflate_file(img_object* img, const char* path, libimage::compression kind,
                 std::vector<unsigned char>* frame) {
  libimage::reader_file file(path);
  if (!file.is_open()) return libimage::cannot_open(img, errno);
  libimage::file_bytes packed;
  if (!file.whole(&packed)) {
    return img_fail(img, IMG_FILE_SHORT, "truncated: the compressed file is empty or cannot be read");
  }
  return libimage::inflate_frame(img, packed.data(), packed.size(), kind, frame);
}

// The readers over the inflated bytes of a compressed file; a stream that
// cannot be inflated is the reason.
int read_compressed(img_object* img, const char* path, libimage::compression kind, char* reason) {
  std::vector<unsigned char> frame;
  if (inflate_file(img, path, kind, &frame) != IMG_OK) {
    std::memcpy(reason, img->error, sizeof img->error);
    return IMG_BAD_ARGUMENT;
  }
  return try_readers(img, [img, &frame](const format_reader& reader) {
    return libimage::read_image_bytes(img, frame.data(), frame.size(),
                                      [img, &reader](libimage::reader_file& file) {
                                        return reader.by_file(img, file);
                                      });
  }, reason);
}

}  // namespace

int img_read(img_object* img, const char* path) {
  if (!img || !path) return IMG_BAD_ARGUMENT;
  // Nothing may escape to the caller, whatever a reader does.
  img->error[0] = '\0';
  char reason[sizeof img->error] = "";
  try {
    img_set_tags(img, 0);
    img_set_dimensions(img, 0, 0);
    if (refuse_unreadable(img, path)) return IMG_BAD_ARGUMENT;
    const libimage::compression kind = libimage::compression_of(path);
    const int status =
        kind != libimage::compression::none
            ? read_compressed(img, path, kind, reason)
            : try_readers(img, [img, path](const format_reader& reader) {
                return reader.by_path(img, path);
              }, reason);
    if (status == IMG_OK) return IMG_OK;
  } catch (...) {
  }
  // The pixels of a failed attempt are no image.
  img_set_dimensions(img, 0, 0);
  if (reason[0] == '\0') return img_fail(img, IMG_BAD_ARGUMENT, "not a known image format");
  std::memcpy(img->error, reason, sizeof reason);
  return IMG_BAD_ARGUMENT;
}

int img_set_tags(img_object* img, int count) {
  if (!img || count < 0) return IMG_BAD_ARGUMENT;
  if (count == 0) {
    clear_tags(img);
    return IMG_OK;
  }
  const std::int64_t wanted =
      (static_cast<std::int64_t>(count) + slot_step - 1) / slot_step * slot_step;
  if (wanted <= img->tags) return IMG_OK;
  if (wanted > INT_MAX) return IMG_NO_MEMORY;
  // calloc leaves the added slots empty (null names and texts).
  img_tag* grown = static_cast<img_tag*>(
      std::calloc(static_cast<std::size_t>(wanted), sizeof(img_tag)));
  if (!grown) return IMG_NO_MEMORY;
  if (img->tags > 0) {
    std::memcpy(grown, img->tag, static_cast<std::size_t>(img->tags) * sizeof(img_tag));
  }
  std::free(img->tag);
  img->tag = grown;
  img->tags = static_cast<int>(wanted);
  return IMG_OK;
}

int img_get_tags(const img_object* img) {
  if (!img) return 0;
  for (int slot = img->tags - 1; slot >= 0; --slot) {
    if (img->tag[slot].name) return slot + 1;
  }
  return 0;
}

int img_set_field(img_object* img, const char* name, const char* text) {
  if (!img || !name || !text) return IMG_BAD_ARGUMENT;
  // Copy before freeing anything: `text` may be the object's own string.
  char* text_copy = copy_string(text);
  const int existing = find_slot(img, name);
  if (existing >= 0) {
    std::free(img->tag[existing].text);
    img->tag[existing].text = text_copy;
    return text_copy ? IMG_OK : IMG_NO_MEMORY;
  }
  int slot = 0;
  while (slot < img->tags && img->tag[slot].name) ++slot;
  if (slot == img->tags && img_set_tags(img, slot + 1) != IMG_OK) {
    std::free(text_copy);
    return IMG_NO_MEMORY;
  }
  char* name_copy = copy_string(name);
  if (!name_copy) {
    std::free(text_copy);
    return IMG_NO_MEMORY;
  }
  img->tag[slot].name = name_copy;
  img->tag[slot].text = text_copy;
  return text_copy ? IMG_OK : IMG_NO_MEMORY;
}

const char* img_get_field(const img_object* img, const char* name) {
  if (!img || !name) return nullptr;
  const int slot = find_slot(img, name);
  return slot >= 0 ? img->tag[slot].text : nullptr;
}

int img_delete_fieldnumber(img_object* img, int slot) {
  if (!img || slot < 0) return IMG_BAD_ARGUMENT;
  if (slot >= img->tags || !img->tag[slot].name) return IMG_NO_TAG;
  std::free(img->tag[slot].name);
  std::free(img->tag[slot].text);
  // Later slots move down so that the occupied slots stay a prefix.
  const int moved = img->tags - 1 - slot;
  if (moved > 0) {
    std::memmove(&img->tag[slot], &img->tag[slot + 1],
                 static_cast<std::size_t>(moved) * sizeof(img_tag));
  }
  img->tag[img->tags - 1].name = nullptr;
  img->tag[img->tags - 1].text = nullptr;
  return IMG_OK;
}

int img_delete_field(img_object* img, const char* name) {
  if (!img || !name) return IMG_BAD_ARGUMENT;
  const int slot = find_slot(img, name);
  if (slot < 0) return IMG_NO_TAG;
  return img_delete_fieldnumber(img, slot);
}

int img_set_number(img_object* img, const char* name, const char* format, double value) {
  if (!img || !name || !format) return IMG_BAD_ARGUMENT;
  // "%.6f" of a large double runs to over 300 characters: format into a
  // small buffer first and into an exact-size one when that is too short.
  char small[64];
  const int length = std::snprintf(small, sizeof small, format, value);
  if (length < 0) return IMG_BAD_ARGUMENT;
  if (static_cast<std::size_t>(length) < sizeof small) {
    return img_set_field(img, name, small);
  }
  char* large = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (!large) return IMG_NO_MEMORY;
  std::snprintf(large, static_cast<std::size_t>(length) + 1, format, value);
  const int result = img_set_field(img, name, large);
  std::free(large);
  return result;
}

double img_get_number(const img_object* img, const char* name) {
  const char* text = img_get_field(img, name);
  if (!text) return 0.0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // Only decimal numbers count: "inf", "nan" and hexadecimal forms, which
  // strtod would also take, read as 0 (or as the leading "0" of "0x..").
  if (decimal_prefix_length(text) == 0) return 0.0;
  const char* unsigned_part = (*text == '+' || *text == '-') ? text + 1 : text;
  if (unsigned_part[0] == '0' && (unsigned_part[1] == 'x' || unsigned_part[1] == 'X')) {
    return *text == '-' ? -0.0 : 0.0;  // the decimal prefix is a lone zero
  }
  return std::strtod(text, nullptr);
}

int img_set_dimensions(img_object* img, int extent0, int extent1) {
  if (!img || extent0 < 0 || extent1 < 0) return IMG_BAD_ARGUMENT;
  std::free(img->mask);
  img->mask = nullptr;
  if (extent0 == img->size[0] && extent1 == img->size[1]) return IMG_OK;
  std::free(img->image);
  img->image = nullptr;
  img->size[0] = 0;
  img->size[1] = 0;
  if (extent0 > 0 && extent1 > 0) {
    // Users index the buffer with int arithmetic: refuse what int cannot count.
    const std::int64_t count = static_cast<std::int64_t>(extent0) * extent1;
    if (count > INT_MAX) return IMG_NO_MEMORY;
    img->image = static_cast<int*>(std::calloc(static_cast<std::size_t>(count), sizeof(int)));
    if (!img->image) return IMG_NO_MEMORY;
  }
  img->size[0] = extent0;
  img->size[1] = extent1;
  return IMG_OK;
}

int img_adopt_pixels(img_object* img, int* pixels, int extent0, int extent1) {
  if (!img || extent0 < 0 || extent1 < 0 || (pixels == nullptr) != (extent0 == 0 || extent1 == 0) ||
      static_cast<std::int64_t>(extent0) * extent1 > INT_MAX) {
    return IMG_BAD_ARGUMENT;
  }
  std::free(img->mask);
  img->mask = nullptr;
  std::free(img->image);
  img->image = pixels;
  img->size[0] = pixels ? extent0 : 0;
  img->size[1] = pixels ? extent1 : 0;
  return IMG_OK;
}

int img_allocate_mask(img_object* img) {
  if (!img || !img->image) return IMG_BAD_ARGUMENT;
  std::free(img->mask);
  const std::size_t count =
      static_cast<std::size_t>(img->size[0]) * static_cast<std::size_t>(img->size[1]);
  img->mask = static_cast<unsigned char*>(std::calloc(count, 1));
  return img->mask ? IMG_OK : IMG_NO_MEMORY;
}

const char* img_error(const img_object* img) { return img ? img->error : ""; }

int img_fail(img_object* img, int code, const char* format, ...) {
  if (!img) return code;
  va_list args;
  va_start(args, format);
  std::vsnprintf(img->error, sizeof img->error, format, args);
  va_end(args);
  return code;
}

int img_get_dimension(const img_object* img, int which) {
  if (!img) return 0;
  if (which == 1) return img->size[0];
  if (which == 2) return img->size[1];
  return 1;
}

namespace {

bool inside(const img_object* img, int i, int j) {
  return img && img->image && i >= 0 && i < img->size[0] && j >= 0 && j < img->size[1];
}

std::size_t pixel_index(const img_object* img, int i, int j) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(img->size[1]) +
         static_cast<std::size_t>(j);
}

}  // namespace

int img_get_pixel(const img_object* img, int i, int j) {
  return inside(img, i, j) ? img->image[pixel_index(img, i, j)] : 0;
}

int img_set_pixel(img_object* img, int i, int j, int value) {
  if (!inside(img, i, j)) return 0;
  img->image[pixel_index(img, i, j)] = value;
  return value;
}

// CBF files as photon-counting detectors write them: a text header that
// starts with "###CBF", lines "# Key value unit" with the geometry, a MIME
// block that describes the binary section, the four bytes 0C 1A 04 D5 and
// the pixels, fastest dimension first, in x-CBF_BYTE_OFFSET compression.
//
// Every size the MIME block claims is checked against the others and against
// the file's length before anything is allocated for it.

#include <md5.h>
#include <resolv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "cbf_byte_offset.h"
#include "libimage/img.h"
#include "format_readers.h"
#include "reader_file.h"

namespace {

constexpr char signature[] = "###CBF";
constexpr char binary_marker[] = "\x0c\x1a\x04\xd5";
constexpr std::size_t marker_bytes = 4;
constexpr std::size_t max_header_bytes = 1 << 20;  // a header longer than this is not one
constexpr char section_boundary[] = "--CIF-BINARY-FORMAT-SECTION--";
// A detector header has a few dozen "# Key value" lines; storing each of a
// hostile header's thousands as a tag would take quadratic time.
constexpr int max_header_tags = 256;

// Where the binary section starts (just after the marker); 0 with the reason
// recorded, or IMG_FORMAT_ERROR without one when the file is no CBF.
int find_binary_section(img_object* img, const libimage::file_bytes& bytes, std::size_t* start) {
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const std::size_t searched = std::min(bytes.size(), max_header_bytes);
  const void* marker = memmem(text, searched, binary_marker, marker_bytes);
  if (!marker) {
    return img_fail(img, IMG_FORMAT_ERROR,
                    "corrupt: no binary section (marker 0C 1A 04 D5) in the first %zu bytes",
                    searched);
  }
  *start = static_cast<std::size_t>(static_cast<const char*>(marker) - text) + marker_bytes;
  return IMG_OK;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > begin && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(begin, stop - begin));
    begin = end + 1;
  }
  return lines;
}

bool is_separator(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || std::strchr("#=:,()", c) != nullptr;
}

// The words of a "# Key value unit" line, split on blanks and "#=:,()".
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && is_separator(line[k])) ++k;
    const std::size_t begin = k;
    while (k < line.size() && !is_separator(line[k])) ++k;
    if (k > begin) words.push_back(line.substr(begin, k - begin));
  }
  return words;
}

bool parse_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

std::string trimmed(const std::string& text, const char* drop = " \t") {
  const std::size_t begin = text.find_first_not_of(drop);
  if (begin == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The numbers the header lines give, in the header's units.
struct header_numbers {
  double pixel_fast = NAN, pixel_slow = NAN;  // m
  double distance = NAN;                      // m
  double wavelength = NAN;                    // Å
  double beam_fast = NAN, beam_slow = NAN;    // pixels
  double start_angle = NAN, increment = NAN;  // degrees
  double cutoff = NAN;                        // counts
};

void take_numbers(const std::vector<std::string>& w, header_numbers* n) {
  const auto at = [&w](std::size_t k, double* value) {
    if (k < w.size()) parse_number(w[k], value);
  };
  const std::string& key = w[0];
  if (key == "Pixel_size") {
    at(1, &n->pixel_fast);
    at(4, &n->pixel_slow);
  } else if (key == "Detector_distance") {
    at(1, &n->distance);
  } else if (key == "Wavelength") {
    at(1, &n->wavelength);
  } else if (key == "Beam_xy") {
    at(1, &n->beam_fast);
    at(2, &n->beam_slow);
  } else if (key == "Start_angle") {
    at(1, &n->start_angle);
  } else if (key == "Angle_increment") {
    at(1, &n->increment);
  } else if (key == "Count_cutoff") {
    at(1, &n->cutoff);
  }
}

// Stores `value` under `name` when the header gave it.
int store_number(img_object* img, const char* name, double value) {
  if (std::isnan(value)) return IMG_OK;
  return img_set_number(img, name, "%.10g", value);
}

// The geometry under the SMV key names: tavrik's x is the slow index, so
// BEAM_CENTER_X comes from the second Beam_xy number.
int store_geometry(img_object* img, const header_numbers& n) {
  double slow_mm = n.pixel_slow * 1000.0;
  const double fast_mm = n.pixel_fast * 1000.0;
  if (std::isnan(slow_mm)) slow_mm = fast_mm;
  int status = store_number(img, "PIXEL_SIZE", fast_mm);
  status |= store_number(img, "DISTANCE", n.distance * 1000.0);
  status |= store_number(img, "WAVELENGTH", n.wavelength);
  status |= store_number(img, "BEAM_CENTER_X", n.beam_slow * slow_mm);
  status |= store_number(img, "BEAM_CENTER_Y", n.beam_fast * fast_mm);
  status |= store_number(img, "OSC_START", n.start_angle);
  status |= store_number(img, "OSC_RANGE", n.increment);
  status |= store_number(img, "COUNT_CUTOFF", n.cutoff);
  return status;
}

// Each "# Key value" line as the tag Key (the time-stamp line, whose first
// word is a date, as "Date"), and the numbers the geometry needs.
int store_header_lines(img_object* img, const std::vector<std::string>& lines) {
  header_numbers numbers;
  int status = IMG_OK;
  int stored = 0;
  for (const std::string& line : lines) {
    if (line.size() < 2 || line[0] != '#' || line[1] == '#') continue;
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    take_numbers(words, &numbers);
    if (++stored > max_header_tags) continue;
    const std::size_t key_at = line.find(words[0]);
    const bool dated = std::isdigit(static_cast<unsigned char>(words[0][0]));
    const std::string text =
        dated ? trimmed(line.substr(key_at)) : trimmed(line.substr(key_at + words[0].size()), " \t:=");
    status |= img_set_field(img, dated ? "Date" : words[0].c_str(), text.c_str());
  }
  return status | store_geometry(img, numbers);
}

// What the MIME block says about the binary section.
struct section_header {
  std::string content_type;
  std::string encoding;
  std::string element_type = "signed 32-bit integer";
  std::string byte_order = "LITTLE_ENDIAN";
  std::string md5;
  std::string size, elements, fast, slow, third;
};

bool same_name(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

void take_mime_field(const std::string& field, section_header* h) {
  const std::size_t colon = field.find(':');
  if (colon == std::string::npos) return;
  const std::string name = trimmed(field.substr(0, colon));
  const std::string value = trimmed(field.substr(colon + 1));
  const struct { const char* name; std::string* value; } known[] = {
      {"Content-Type", &h->content_type},
      {"Content-Transfer-Encoding", &h->encoding},
      {"X-Binary-Element-Type", &h->element_type},
      {"X-Binary-Element-Byte-Order", &h->byte_order},
      {"Content-MD5", &h->md5},
      {"X-Binary-Size", &h->size},
      {"X-Binary-Number-of-Elements", &h->elements},
      {"X-Binary-Size-Fastest-Dimension", &h->fast},
      {"X-Binary-Size-Second-Dimension", &h->slow},
      {"X-Binary-Size-Third-Dimension", &h->third},
  };
  for (const auto& k : known) {
    if (same_name(name, k.name)) *k.value = value;
  }
}

// The MIME block after the last boundary line, up to its blank line; a line
// that starts with a blank continues the field before it.
bool read_section_header(const std::vector<std::string>& lines, section_header* h) {
  std::size_t k = lines.size();
  while (k > 0 && trimmed(lines[k - 1]) != section_boundary) --k;
  if (k == 0) return false;
  std::string field;
  for (; k < lines.size() && !trimmed(lines[k]).empty(); ++k) {
    const std::string& line = lines[k];
    if ((line[0] == ' ' || line[0] == '\t') && !field.empty()) {
      field += ' ' + trimmed(line);
      continue;
    }
    take_mime_field(field, h);
    field = line;
  }
  take_mime_field(field, h);
  return true;
}

std::string unquoted(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}

// The value of the "conversions" parameter of Content-Type, "" when absent.
std::string conversions_of(const std::string& content_type) {
  const std::string key = "conversions=";
  std::size_t at = std::string::npos;
  for (std::size_t k = 0; k + key.size() <= content_type.size(); ++k) {
    if (strncasecmp(content_type.c_str() + k, key.c_str(), key.size()) == 0) {
      at = k + key.size();
      break;
    }
  }
  if (at == std::string::npos) return "";
  std::string value = content_type.substr(at);
  value = value.substr(0, value.find(';'));
  return unquoted(value);
}

// A whole non-negative number; -1 when the text is none.
long long count_of(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return -1;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || !trimmed(end).empty()) return -1;
  return value;
}

struct element_type {
  const char* name;
  std::int64_t lowest;
  std::int64_t highest;
};

// The element types whose values an int holds.
constexpr element_type element_types[] = {
    {"signed 32-bit integer", INT32_MIN, INT32_MAX},
    {"unsigned 32-bit integer", 0, INT32_MAX},
    {"signed 16-bit integer", INT16_MIN, INT16_MAX},
    {"unsigned 16-bit integer", 0, UINT16_MAX},
};

// The layout of the binary section, checked against itself and the file.
struct section_layout {
  const element_type* type = nullptr;
  bool little_endian = true;
  long long size = 0;  // bytes of compressed data
  int fast = 0;
  int slow = 0;
};

int check_encoding(img_object* img, const section_header& h, section_layout* layout) {
  const std::string conversions = conversions_of(h.content_type);
  if (!same_name(conversions, "x-CBF_BYTE_OFFSET")) {
    return img_fail(img, IMG_FORMAT_ERROR,
                    "unsupported: compression \"%s\" (only x-CBF_BYTE_OFFSET is read)",
                    conversions.empty() ? "none" : conversions.c_str());
  }
  if (!h.encoding.empty() && !same_name(h.encoding, "BINARY")) {
    return img_fail(img, IMG_FORMAT_ERROR, "unsupported: transfer encoding \"%s\"",
                    h.encoding.c_str());
  }
  const std::string type = unquoted(h.element_type);
  for (const element_type& t : element_types) {
    if (same_name(type, t.name)) layout->type = &t;
  }
  if (!layout->type) {
    return img_fail(img, IMG_FORMAT_ERROR, "unsupported: element type \"%s\"", type.c_str());
  }
  const std::string order = unquoted(h.byte_order);
  layout->little_endian = same_name(order, "LITTLE_ENDIAN");
  if (!layout->little_endian && !same_name(order, "BIG_ENDIAN")) {
    return img_fail(img, IMG_FORMAT_ERROR, "unsupported: byte order \"%s\"", order.c_str());
  }
  return IMG_OK;
}

int check_sizes(img_object* img, const section_header& h, long long data_bytes,
                section_layout* layout) {
  const long long size = count_of(h.size);
  const long long fast = count_of(h.fast);
  const long long slow = h.slow.empty() ? 1 : count_of(h.slow);
  if (size < 0) return img_fail(img, IMG_FORMAT_ERROR, "corrupt: no valid X-Binary-Size");
  if (fast < 1 || slow < 1 || fast > INT_MAX / slow) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: absurd dimensions \"%s\" x \"%s\"",
                    h.fast.c_str(), h.slow.c_str());
  }
  if (!h.third.empty() && count_of(h.third) != 1) {
    return img_fail(img, IMG_FORMAT_ERROR, "unsupported: a third dimension of \"%s\"",
                    h.third.c_str());
  }
  const long long pixels = fast * slow;
  if (!h.elements.empty() && count_of(h.elements) != pixels) {
    return img_fail(img, IMG_FORMAT_ERROR,
                    "corrupt: X-Binary-Number-of-Elements \"%s\" is not %lld x %lld",
                    h.elements.c_str(), fast, slow);
  }
  if (size > data_bytes) {
    return img_fail(img, IMG_FILE_SHORT,
                    "truncated: X-Binary-Size claims %lld bytes of binary data, file holds %lld",
                    size, data_bytes);
  }
  // Every element takes at least one byte of compressed data.
  if (pixels > size) {
    return img_fail(img, IMG_FORMAT_ERROR,
                    "corrupt: X-Binary-Size of %lld bytes cannot hold %lld elements", size, pixels);
  }
  layout->size = size;
  layout->fast = static_cast<int>(fast);
  layout->slow = static_cast<int>(slow);
  return IMG_OK;
}

// Content-MD5 is the base64 text of the MD5 digest of the compressed bytes.
bool digest_matches(const std::string& expected, const unsigned char* data, std::size_t size) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, data, size);
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &context);
  char text[32];
  if (b64_ntop(digest, sizeof digest, text, sizeof text) < 0) return false;
  return expected == text;
}

// Marks the negative values, which are no measurements: -1 module gaps, -2
// bad pixels.
int mask_negative_pixels(img_object* img) {
  if (img_allocate_mask(img) != IMG_OK) return libimage::out_of_memory(img);
  const std::size_t count = static_cast<std::size_t>(img->size[0]) * img->size[1];
  const int* __restrict pixels = img->image;
  unsigned char* __restrict mask = img->mask;
  for (std::size_t k = 0; k < count; ++k) mask[k] = pixels[k] < 0;
  return IMG_OK;
}

int decode_pixels(img_object* img, const unsigned char* data, const section_layout& layout) {
  if (img_set_dimensions(img, layout.slow, layout.fast) != IMG_OK) {
    return libimage::out_of_memory(img);
  }
  const std::size_t count = static_cast<std::size_t>(layout.slow) * layout.fast;
  const libimage::byte_offset_result decoded =
      libimage::decode_byte_offset(data, static_cast<std::size_t>(layout.size),
                                   layout.little_endian, layout.type->lowest,
                                   layout.type->highest, img->image, count);
  if (!decoded.ok) return img_fail(img, IMG_FORMAT_ERROR, "corrupt: %s", decoded.problem);
  return decoded.any_negative ? mask_negative_pixels(img) : IMG_OK;
}

// The digest is checked on a second thread while the pixels decode: both
// only read the section, and on a 6M frame each takes about 10 ms. Where no
// thread starts, the check runs first. A mismatch is the reason given, even
// when the decoding failed too.
int read_pixels(img_object* img, const unsigned char* data, const section_header& h,
                const section_layout& layout) {
  const std::size_t size = static_cast<std::size_t>(layout.size);
  auto mismatch = [img] {
    return img_fail(img, IMG_FORMAT_ERROR,
                    "corrupt: MD5 of the binary section does not match Content-MD5");
  };
  std::future<bool> digest;
  if (!h.md5.empty()) {
    try {
      digest = std::async(std::launch::async, digest_matches, std::cref(h.md5), data, size);
    } catch (const std::exception&) {  // no thread, or no memory for its state
      if (!digest_matches(h.md5, data, size)) return mismatch();
    }
  }
  const int status = decode_pixels(img, data, layout);
  if (digest.valid() && !digest.get()) return mismatch();
  return status;
}

int read_cbf_file(img_object* img, libimage::reader_file& file) {
  // The signature first: other formats are turned away without more reading.
  char head[sizeof signature - 1];
  if (!file.read_exact(head, sizeof head) || std::memcmp(head, signature, sizeof head) != 0) {
    return IMG_FORMAT_ERROR;
  }
  libimage::file_bytes bytes;
  if (!file.whole(&bytes)) return img_fail(img, IMG_FILE_SHORT, "truncated: the file cannot be read whole");
  std::size_t data_start = 0;
  int status = find_binary_section(img, bytes, &data_start);
  if (status) return status;
  const std::vector<std::string> lines =
      lines_of(std::string(reinterpret_cast<const char*>(bytes.data()), data_start - marker_bytes));
  if (store_header_lines(img, lines) != IMG_OK) return libimage::out_of_memory(img);

  section_header header;
  if (!read_section_header(lines, &header)) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: no MIME header (%s) before the binary data",
                    section_boundary);
  }
  section_layout layout;
  status = check_encoding(img, header, &layout);
  if (status) return status;
  status = check_sizes(img, header, static_cast<long long>(bytes.size() - data_start), &layout);
  if (status) return status;
  return read_pixels(img, bytes.data() + data_start, header, layout);
}

}  // namespace

int libimage::read_cbf(img_object* img, reader_file& file) { return read_cbf_file(img, file); }

int img_read_cbf(img_object* img, const char* path) {
  return libimage::read_image_file(img, path, [img](libimage::reader_file& file) {
    return libimage::read_cbf(img, file);
  });
}

// MAR300-family image-plate files: fixed-length records. The first holds 25
// header words (integers, then reals as IEEE or VAX F-floating numbers) and a
// 24-character date; then one record of 16-bit pixels per row, then overflow
// records (address counting from 1, value) for pixels beyond 16 bits. The
// byte order is the one in which word 0 is a known image size.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "libimage/img.h"
#include "format_readers.h"
#include "reader_file.h"

namespace {

constexpr int header_word_count = 25;
constexpr int header_bytes = 100;
constexpr int date_bytes = 24;
constexpr int known_sizes[] = {1200, 1600, 1800, 2000, 2300, 2400, 3000, 3450};

struct mar300_header {
  int size[2] = {0, 0};              // rows, pixels per row
  std::int64_t record_length = 0;    // bytes per record
  std::int32_t overflow_count = 0;
  bool reversed = false;             // header words came in the other byte order
};

bool is_known_size(std::int32_t value) {
  for (int size : known_sizes) {
    if (value == size) return true;
  }
  return false;
}

bool valid_wavelength(float wavelength) { return wavelength > 0.25f && wavelength < 4.0f; }

// The header words are single-precision numbers: arithmetic among them stays
// in single precision, while products with decimal constants are in double.
int store_wavelength_group(img_object* img, const std::int32_t* word, const float* real) {
  int status = img_set_number(img, "WAVELENGTH", "%.6f", real[19]);
  if (status) return status;
  if (real[10] > 0) {
    status = img_set_number(img, "EXPOSURE TIME", "%.6f", real[10] * 0.001);
    if (status) return status;
  }
  if (real[11] > 50 && real[11] <= 400 && word[0] == word[1]) {
    const float pixel_size = (2 * real[11]) / static_cast<float>(word[0]);
    status = img_set_number(img, "PIXEL SIZE", "%.6g", pixel_size);
    if (status) return status;
  }
  if (real[17] != 0 || real[18] != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "%.6f %.6f", real[17], real[18]);
    status = img_set_field(img, "BEAM CENTRE", text);
    if (status) return status;
  }
  if (real[20] != 0) {
    status = img_set_number(img, "DISTANCE", "%.6g", real[20]);
    if (status) return status;
  }
  if (real[21] != 0) {
    status = img_set_field(img, "OSCILLATION AXIS", "PHI");
    status |= img_set_number(img, "PHI", "%.6g", real[21]);
    if (real[22] != real[21]) {
      status |= img_set_number(img, "OSCILLATION RANGE", "%.6g", real[22] - real[21]);
    }
    if (status) return status;
  }
  if (real[23] != 0) return img_set_number(img, "OMEGA", "%.6g", real[23]);
  return IMG_OK;
}

int store_tags(img_object* img, std::int32_t* word, const float* real) {
  int status;
  if (real[11] > 50 && real[11] <= 300) {
    const int plate_size = static_cast<int>(std::floor(2 * real[11] + 0.5));
    char text[32];
    std::snprintf(text, sizeof text, "MAR %d", plate_size);
    status = img_set_field(img, "DETECTOR", text);
  } else {
    status = img_set_field(img, "DETECTOR", "MAR");
  }
  if (status) return status;

  if (word[6] <= 0) {
    word[6] = word[7];
    word[7] = 0;
  }
  if (word[6] > 0) {
    char text[32];
    if (word[7] > 0) {
      std::snprintf(text, sizeof text, "%d %d", word[6], word[7]);
    } else {
      std::snprintf(text, sizeof text, "%d", word[6]);
    }
    status = img_set_field(img, "BEAM INTENSITY", text);
    if (status) return status;
  }

  if (word[9] > 0) {
    status = img_set_number(img, "DOSE", "%.6f", word[9]);
    if (status) return status;
  }

  if (valid_wavelength(real[19])) return store_wavelength_group(img, word, real);
  return IMG_OK;
}

// Hyphens become blanks, trailing blanks and NULs go; a blank date stores
// nothing.
void store_date(img_object* img, char* date) {
  for (int i = 0; i < date_bytes && date[i] != '\0'; ++i) {
    if (date[i] == '-') date[i] = ' ';
  }
  int length = date_bytes;
  while (length > 0 && (date[length - 1] == ' ' || date[length - 1] == '\0')) --length;
  date[length] = '\0';
  if (length > 0 && date[0] != '\0') img_set_field(img, "DATE", date);
}

int img_read_mar300header(img_object* img, libimage::reader_file& file, mar300_header* header) {
  std::int32_t word[header_word_count];
  for (std::int32_t& w : word) {
    if (img_read_i4(file.get(), &w)) return IMG_FILE_SHORT;  // too short to be one
  }
  if (!is_known_size(word[0])) {
    for (std::int32_t& w : word) w = img_swap_i4(w);
    header->reversed = true;
  }

  // Reals are tried as IEEE first; a wavelength out of range means VAX, and
  // the VAX reading stands whatever it gives.
  float real[header_word_count] = {};
  for (int i = 10; i < header_word_count; ++i) real[i] = img_float_i4(word[i], 0);
  if (!valid_wavelength(real[19])) {
    for (int i = 10; i < header_word_count; ++i) real[i] = img_float_i4(word[i], 1);
  }

  if (!is_known_size(word[0]) || !is_known_size(word[1])) return IMG_FORMAT_ERROR;
  header->size[0] = word[0];
  header->size[1] = word[1];
  header->record_length = word[2] > 0 ? word[2] : 2 * std::int64_t{word[0]};
  header->overflow_count = word[4];

  if (store_tags(img, word, real) != IMG_OK) return libimage::out_of_memory(img);

  char date[date_bytes + 1];
  if (!file.read_exact(date, date_bytes)) {
    return img_fail(img, IMG_FILE_SHORT, "truncated: file ends inside the header record");
  }
  date[date_bytes] = '\0';
  store_date(img, date);

  // Leave the file at the start of the first row record.
  const std::int64_t rest = header->record_length - header_bytes - date_bytes;
  if (rest > 0 && !file.skip(rest)) {
    return img_fail(img, IMG_FILE_SHORT, "truncated: header record of %lld bytes, file ends before",
                    static_cast<long long>(header->record_length));
  }
  return IMG_OK;
}

int img_read_mar300data(img_object* img, libimage::reader_file& file, const mar300_header& header) {
  const int rows = header.size[0];
  const int columns = header.size[1];

  // A record must hold its row, and the file all the row records, before the
  // pixel buffer (up to 3450 x 3450) and a record buffer of the claimed
  // length are allocated: a header record alone must not cost 48 MB.
  const std::int64_t length = header.record_length;
  if (length < 2 * std::int64_t{columns}) {
    return img_fail(img, IMG_FORMAT_ERROR, "corrupt: records of %lld bytes cannot hold rows of %d pixels",
                    static_cast<long long>(length), columns);
  }
  const std::int64_t left = file.bytes_left();
  if (left >= 0 && left / length < rows) {
    return img_fail(img, IMG_FILE_SHORT, "truncated: header claims %lld bytes of pixels, file holds %lld",
                    static_cast<long long>(length) * rows, static_cast<long long>(left));
  }

  if (img_set_dimensions(img, rows, columns)) return libimage::out_of_memory(img);
  if (rows == 0 || columns == 0) return IMG_OK;

  std::vector<unsigned char> record(static_cast<std::size_t>(length));
  const bool file_little_endian = libimage::host_is_little_endian() != header.reversed;
  const int low = file_little_endian ? 0 : 1;  // position of the low byte in a pixel
  for (int i = 0; i < rows; ++i) {
    if (!file.read_exact(record.data(), record.size())) {
      return img_fail(img, IMG_FILE_SHORT, "truncated: pixel data end inside row %d of %d", i + 1,
                      rows);
    }
    int* row = img->image + static_cast<std::int64_t>(i) * columns;
    for (int j = 0; j < columns; ++j) {
      const unsigned char* bytes = record.data() + 2 * j;
      row[j] = bytes[low] | (bytes[1 - low] << 8);
    }
  }

  // Overflow addresses count from 1 in raster order; a later record wins.
  for (std::int32_t r = 0; r < header.overflow_count; ++r) {
    std::int32_t address;
    std::int32_t value;
    if (img_read_i4(file.get(), &address) || img_read_i4(file.get(), &value)) {
      return img_fail(img, IMG_FILE_SHORT, "truncated: header claims %d overflow records, file holds %d",
                      header.overflow_count, r);
    }
    if (header.reversed) {
      address = img_swap_i4(address);
      value = img_swap_i4(value);
    }
    const std::int64_t index = std::int64_t{address} - 1;
    const std::int64_t row = index / columns;
    const std::int64_t column = index % columns;
    if (row < 0 || row >= rows || column < 0 || column >= columns) {
      return img_fail(img, IMG_FORMAT_ERROR, "corrupt: overflow record at %d lies outside the image",
                      address);
    }
    img->image[row * columns + column] = value;
  }
  return IMG_OK;
}

}  // namespace

int libimage::read_mar300(img_object* img, reader_file& file) {
  mar300_header header;
  const int status = img_read_mar300header(img, file, &header);
  return status ? status : img_read_mar300data(img, file, header);
}

int img_read_mar300(img_object* img, const char* path) {
  return libimage::read_image_file(img, path, [img](libimage::reader_file& file) {
    return libimage::read_mar300(img, file);
  });
}

float img_float_i4(std::int32_t word, int vax) {
  std::uint32_t bits = static_cast<std::uint32_t>(word);
  if (vax) bits = (bits << 16) | (bits >> 16);
  const std::uint32_t exponent = (bits >> 23) & 0xffu;
  const std::uint32_t fraction = bits & 0x7fffffu;
  if (exponent == 0) return 0.0f;
  if (exponent == 255 && fraction != 0) return 0.0f;
  // (2^23 + f) * 2^(e - 150) is exactly the single-precision number with these
  // fields; exponent 255 with a zero fraction is an infinity.
  static_assert(std::numeric_limits<float>::is_iec559, "single precision is IEEE 754");
  float value;
  std::memcpy(&value, &bits, sizeof value);
  // VAX F-floating has an exponent bias of 129 instead of 127.
  if (vax) value /= 4.0f;
  return value;
}

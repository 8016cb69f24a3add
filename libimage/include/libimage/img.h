#ifndef LIBIMAGE_IMG_H_
#define LIBIMAGE_IMG_H_

// The image-file library: one detector image held in a format-neutral object
// (header tags as name/text pairs plus an int pixel buffer), readers for
// MAR345, MAR300 and SMV files, and an SMV writer.
//
// Every function takes the object first, returns an int code built from the
// bits below (0 is success), never prints and never aborts.

#include <cstdint>
#include <cstdio>

// Return codes: distinct bits, OR-combined where one step stores several tags.
constexpr int IMG_OK = 0;
constexpr int IMG_BAD_ARGUMENT = 1;   // missing object or name, negative count or extent
constexpr int IMG_NO_MEMORY = 2;      // an allocation failed
constexpr int IMG_CANNOT_OPEN = 4;    // the file cannot be opened
constexpr int IMG_FILE_SHORT = 8;     // the file ends early, or a read fails
constexpr int IMG_FORMAT_ERROR = 16;  // not this reader's format, or inconsistent header/data
constexpr int IMG_NO_TAG = 32;        // tag not found
constexpr int IMG_WRITE_ERROR = 64;   // a write failed

// One tag slot. An empty slot has a null name. Both strings are owned by the
// object (allocated with malloc, released with free).
struct img_tag {
  char* name;
  char* text;
};

// `size[0]` is the slow pixel index, `size[1]` the fast one: pixel (i, j) is
// image[i * size[1] + j]. `image` is null unless both extents are positive.
// The occupied tag slots are always slots 0 .. n-1; `tags` (the capacity) is
// 0 or a multiple of 64.
//
// `mask` is null when every pixel is a measurement; otherwise it holds one
// flag per pixel, indexed like `image`, non-zero where the pixel is no
// measurement (a module gap, a bad or excluded pixel). `error` holds why the
// last read failed, and is empty after a successful one.
struct img_object {
  int tags;
  img_tag* tag;
  int size[2];
  int* image;
  unsigned char* mask;
  char error[256];
};

// Life cycle. img_open returns null when memory runs out; img_close frees the
// tags, the pixels and the object (1 for a null object).
img_object* img_open();
int img_close(img_object* img);

// Why the last img_read (or reader) failed: a short reason such as
// "not found" or "truncated: header claims 2097152 bytes of pixels, file
// holds 1000". Empty when it succeeded.
const char* img_error(const img_object* img);
// Records the reason of a failure (printf-style) and returns `code`, so that
// a reader can `return img_fail(img, IMG_FILE_SHORT, "...", ...)`.
int img_fail(img_object* img, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Allocates the mask of the current dimensions, all pixels unmasked (0 or
// IMG_NO_MEMORY); img_set_dimensions and img_read drop it.
int img_allocate_mask(img_object* img);

// Clears the object and tries the CBF, MAR345, MAR300 and SMV readers in
// that order. 0 when one accepted the file, 1 otherwise, with the reason in
// img_error: "not found", "not readable (...)", "not an ordinary file", "not
// a known image format", or what the reader that recognised its format
// found ("truncated: ...", "corrupt: ...", "unsupported: ...", "out of memory").
// A path ending in ".gz" or ".bz2" (any letter case) is inflated in memory
// first, every gzip member or bzip2 stream in turn, and the readers read the
// result; a stream that cannot be inflated gives the library's reason
// ("corrupt: gzip data: ...", "truncated: the bzip2 data end ..."), and
// inflating stops past 2 GiB or past what the frame's header says it holds.
int img_read(img_object* img, const char* path);

// Tag store. Names compare exactly and case-sensitively.
int img_set_tags(img_object* img, int count);  // grow to >= count slots; 0 clears all
int img_get_tags(const img_object* img);       // number of tags held
int img_set_field(img_object* img, const char* name, const char* text);
// The object's own text, valid until the tag is replaced or deleted; null when absent.
const char* img_get_field(const img_object* img, const char* name);
int img_delete_field(img_object* img, const char* name);
int img_delete_fieldnumber(img_object* img, int slot);
int img_set_number(img_object* img, const char* name, const char* format, double value);
double img_get_number(const img_object* img, const char* name);  // 0.0 when absent

// Dimensions and pixels.
int img_set_dimensions(img_object* img, int extent0, int extent1);
// Takes `pixels` (extent0 * extent1 values from malloc, or null with 0 x 0)
// as the object's buffer in place of its own, which is freed with the mask:
// a decoder that has its frame in such a buffer hands it over instead of
// copying it into a fresh, zeroed one. IMG_BAD_ARGUMENT leaves `pixels` with
// the caller.
int img_adopt_pixels(img_object* img, int* pixels, int extent0, int extent1);
int img_get_dimension(const img_object* img, int which);  // which: 1 or 2
int img_get_pixel(const img_object* img, int i, int j);
int img_set_pixel(img_object* img, int i, int j, int value);

// Readers: 0 on success, else a code above. On failure the tags and
// dimensions stored so far stay in the object.
int img_read_smv(img_object* img, const char* path);
int img_read_mar300(img_object* img, const char* path);
int img_read_mar345(img_object* img, const char* path);
// CBF files from photon-counting detectors (x-CBF_BYTE_OFFSET): negative
// pixels (-1 module gap, -2 bad pixel) are kept and masked; the header's
// geometry is stored under the SMV key names (PIXEL_SIZE, DISTANCE,
// WAVELENGTH, BEAM_CENTER_X/Y, OSC_START, OSC_RANGE, in mm, Å and degrees),
// its count cutoff as COUNT_CUTOFF, and every "# Key value" line as the tag
// Key.
int img_read_cbf(img_object* img, const char* path);
using img_reader = int (*)(img_object* img, const char* path);

// Writes the object as SMV: 16-bit unsigned pixels unless bits > 16 (then
// 32-bit), host byte order. 0, 1, 4 or 64.
int img_write_smv(const img_object* img, const char* path, unsigned bits);
// Writes the object as SMV with 32-bit signed pixels (TYPE=signed_long),
// every int value as it is: negative values and counts beyond 16 bits stay.
int img_write_smv_signed(const img_object* img, const char* path);

// 32-bit words shared by the MAR readers.
int img_read_i4(std::FILE* file, std::int32_t* word);  // host order; 1 when 4 bytes are not there
std::int32_t img_swap_i4(std::int32_t word);           // reverses the four bytes
float img_float_i4(std::int32_t word, int vax);        // IEEE (vax = 0) or VAX F-floating

#endif  // LIBIMAGE_IMG_H_

// Reads CBF files with CBFlib, its digest check off, and does nothing else:
// the peer of decode_image in bench/compare.sh. Exit status 1 when a file
// cannot be read.

extern "C" {
#include <cbf.h>
}

#include <cstdio>
#include <vector>

namespace {

bool read_frame(const char* path) {
  cbf_handle handle = nullptr;
  if (cbf_make_handle(&handle) != 0) return false;
  // CBFlib owns the stream from here and closes it with the handle.
  std::FILE* file = std::fopen(path, "rb");
  unsigned int compression = 0;
  int id = 0, is_signed = 0, is_unsigned = 0, lowest = 0, highest = 0;
  std::size_t element_size = 0, count = 0, fast = 0, middle = 0, slow = 0, padding = 0, got = 0;
  const char* byte_order = nullptr;
  bool ok = file && cbf_read_file(handle, file, MSG_NODIGEST) == 0 &&
            cbf_find_category(handle, "array_data") == 0 &&
            cbf_find_column(handle, "data") == 0 &&
            cbf_get_integerarrayparameters_wdims(handle, &compression, &id, &element_size,
                                                 &is_signed, &is_unsigned, &count, &lowest,
                                                 &highest, &byte_order, &fast, &middle, &slow,
                                                 &padding) == 0;
  if (ok) {
    // CBFlib's byte-offset decoder stores a little past the last element.
    std::vector<int> pixels(count + count / 8 + 64);
    ok = cbf_get_integerarray(handle, &id, pixels.data(), sizeof(int), 1, count, &got) == 0 &&
         got == count;
  }
  cbf_free_handle(handle);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    if (!read_frame(argv[a])) {
      std::fprintf(stderr, "cbflib_read: cannot read %s\n", argv[a]);
      status = 1;
    }
  }
  return status;
}

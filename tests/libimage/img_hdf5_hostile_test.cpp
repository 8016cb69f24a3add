// Damaged and hostile stacks, each written with the HDF5 API into a
// temporary folder: every one gets a clear reason, at open or at the frame
// concerned, and the frames that are sound still read.

#include <gtest/gtest.h>
#include <H5PLpublic.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hdf5_fixtures.h"
#include "image_files.h"
#include "libimage/img.h"
#include "libimage/img_stack.h"
#include "temp_dir.h"

namespace {

// Every file filled from these values has 3 at pixel [0][2], the value the cases give as
// sound_value. As 16-bit numbers the six pixels take 12 bytes, a size the short-chunk case relies
// on.
const std::vector<std::uint16_t> six_pixels = {1, 2, 3, 4, 5, 6};

// A sound data file: `frames` frames of 2 x 3 pixels, one chunk per frame.
void write_data_file(const std::string& path, int frames, bool deflate = false) {
  h5::id file(h5::create_file(path));
  std::vector<std::uint16_t> pixels;
  // Each frame repeats the same six values, so the check on pixel [0][2] is the same whichever
  // frame of the file survives.
  for (int f = 0; f < frames; ++f) pixels.insert(pixels.end(), six_pixels.begin(), six_pixels.end());
  const std::vector<hsize_t> dims = {static_cast<hsize_t>(frames), 2, 3};
  h5::id chunks(h5::frame_chunks(dims, deflate));
  // A failed ASSERT leaves only this helper, not the test that called it. The test loop finds out
  // through HasFatalFailure() once the case's make function has returned.
  ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16, dims,
                                pixels, chunks));
}

// Two frames of 16 x 16 pixels (1 to 6 over and over), one chunk per frame
// compressed by bitshuffle with LZ4; the address of frame 1's chunk.
haddr_t write_bitshuffle_file(const std::string& path) {
  h5::id file(h5::create_file(path));
  const std::vector<hsize_t> dims = {2, 16, 16};
  std::vector<std::uint16_t> pixels(2 * 16 * 16);
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    // The remainder by 256 restarts the series at each frame, as 16 x 16 is 256. So k = 2 in frame
    // 1 and k = 258 in frame 2 both give 2 % 6 + 1 = 3.
    pixels[k] = static_cast<std::uint16_t>(k % 256 % 6 + 1);
  }
  h5::id chunks(h5::frame_chunks(dims, false));
  const unsigned values[] = {0, 2, 2, 0, 2};  // as the generator gives them: LZ4 inside
  // With the mandatory flag a filter that cannot run fails the write. An optional one would let
  // the chunk be stored uncompressed, and the cases that patch the compressed layout would then
  // damage plain pixels instead.
  if (H5Pset_filter(chunks, 32008, H5Z_FLAG_MANDATORY, 5, values) < 0 ||
      !h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16, dims, pixels,
                         chunks)) {
    // ASSERT macros need a function returning void, so failure travels as HADDR_UNDEF and the
    // callers assert on it.
    return HADDR_UNDEF;
  }
  h5::id dataset(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT));
  // Chunk offsets count dataset elements, not chunks or bytes: {0, 0, 0} is the chunk of frame 1,
  // and {1, 0, 0} would be that of frame 2.
  const hsize_t offset[3] = {0, 0, 0};
  unsigned mask = 0;
  haddr_t address = HADDR_UNDEF;
  hsize_t size = 0;
  H5Dget_chunk_info_by_coord(dataset, offset, &mask, &address, &size);
  return address;
}

// Writes `bytes` over the file at `address`.
void overwrite(const std::string& path, haddr_t address, const std::string& bytes) {
  // "r+b" opens the existing file for update and keeps its contents. A mode such as "wb" would
  // empty it, and nothing of the HDF5 structure around the patched bytes would remain.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, static_cast<long>(address), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Adds an external link under /entry/data that points to /entry/data/data of another file. HDF5
// records only the file name and the path and does not open the target here, so a link to a file
// that does not exist can be made in the same way.
void link_data(hid_t master, const char* link, const std::string& file) {
  h5::make_parents(master, std::string("/entry/data/") + link);
  ASSERT_GE(H5Lcreate_external(file.c_str(), "/entry/data/data", master,
                               (std::string("/entry/data/") + link).c_str(), H5P_DEFAULT,
                               H5P_DEFAULT),
            0);
}

// One damaged stack and what the reader is expected to say about it. Frames are numbered from 1,
// which leaves 0 free to stand for a failure at open.
struct hostile_case {
  const char* name;
  // Gets the case's own temporary folder, for data files that must lie beside the stack, and the
  // path of the stack itself. It reports trouble through ASSERT, not through a return value.
  std::function<void(const temp_dir&, const std::string&)> make;  // writes the stack at the path
  int failing_frame;  // 0: the open fails
  // Compared as the beginning of the message, so a case can stop where the rest of the text is not
  // fixed, as in "pixels cannot be read: ".
  const char* reason;
  // Not looked at when the open fails, so those cases put 0 here.
  int sound_value;    // pixel [0][2] of the frames that read
};

// The table is built at the first call and lives until the program ends, so handing out a
// reference is sound. The lambdas capture nothing and get all they need as arguments.
const std::vector<hostile_case>& hostile_cases() {
  static const std::vector<hostile_case> cases = {
      {"no frame dataset",
       [](const temp_dir&, const std::string& path) {
         // A valid HDF5 file with one detector value in it, so the refusal comes from the search
         // for frames and not from the file format.
         h5::id file(h5::create_file(path));
         ASSERT_TRUE(h5::write_scalar(file, "/entry/instrument/detector/x_pixel_size", 7.5e-5, "m"));
       },
       0, "no frames: neither /entry/data/data nor /entry/data/data_NNNNNN", 0},
      {"frames of rank 2",
       [](const temp_dir&, const std::string& path) {
         h5::id file(h5::create_file(path));
         ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                       {2, 3}, six_pixels));
       },
       0, "/entry/data/data has 2 dimensions, frames need 3 (frame, slow, fast)", 0},
      {"floating-point frames",
       [](const temp_dir&, const std::string& path) {
         h5::id file(h5::create_file(path));
         // The memory type is still 16-bit integer and the library converts while writing. The
         // pixels are therefore stored without trouble, and only the type on disk is wrong for
         // frames.
         ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_IEEE_F32LE, H5T_NATIVE_UINT16,
                                       {1, 2, 3}, six_pixels));
       },
       0, "/entry/data/data does not hold integer pixels", 0},
      {"frames too large to hold",
       [](const temp_dir&, const std::string& path) {
         h5::id file(h5::create_file(path));
         // One frame would have 10,000,000,000 pixels, more than an int can count. The file stays
         // small all the same: the dataset is chunked and no pixels are handed over, so the size
         // is only declared.
         const std::vector<hsize_t> dims = {1, 100000, 100000};
         h5::id creation(H5Pcreate(H5P_DATASET_CREATE));
         const hsize_t chunk[3] = {1, 100, 100};
         H5Pset_chunk(creation, 3, chunk);
         ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                       dims, std::vector<std::uint16_t>(), creation));
       },
       0, "/entry/data/data has frames of 100000 x 100000 pixels, which cannot be held", 0},
      {"link to a missing data file",
       [](const temp_dir& dir, const std::string& path) {
         // The first link is sound and the second leads nowhere. The open has to fail although
         // frames could be had from the first file, and the reason has to name the second.
         write_data_file(dir.file("x_data_000001.h5"), 2);
         h5::id master(h5::create_file(path));
         link_data(master, "data_000001", "x_data_000001.h5");
         link_data(master, "data_000002", "x_data_000002.h5");
       },
       0, "data file x_data_000002.h5 not found (linked from /entry/data/data_000002)", 0},
      {"linked files of different frame sizes",
       [](const temp_dir& dir, const std::string& path) {
         // a.h5 holds a 2 x 3 frame and b.h5 a 3 x 2 one. Both have six pixels of the same type,
         // so a comparison of pixel counts alone would let them pass.
         write_data_file(dir.file("a.h5"), 1);
         h5::id other(h5::create_file(dir.file("b.h5")));
         ASSERT_TRUE(h5::write_dataset(other, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                       {1, 3, 2}, six_pixels));
         h5::id master(h5::create_file(path));
         link_data(master, "data_000001", "a.h5");
         link_data(master, "data_000002", "b.h5");
       },
       0, "/entry/data/data_000002 holds frames of another size or type than the first data file", 0},
      {"virtual dataset over a missing file",
       [](const temp_dir&, const std::string& path) {
         h5::id file(h5::create_file(path));
         h5::make_parents(file, "/entry/data/data");
         const hsize_t dims[3] = {2, 2, 3};
         h5::id space(H5Screate_simple(3, dims, nullptr));
         h5::id creation(H5Pcreate(H5P_DATASET_CREATE));
         // The same space serves for both sides of the mapping, since all 2 x 2 x 3 elements of
         // the virtual dataset come from an equally large source. HDF5 does not look for the
         // source file when the mapping is defined.
         ASSERT_GE(H5Pset_virtual(creation, space, "gone_000001.h5", "/data", space), 0);
         h5::id dataset(H5Dcreate2(file, "/entry/data/data", H5T_STD_I64LE, space, H5P_DEFAULT,
                                   creation, H5P_DEFAULT));
         ASSERT_GE(static_cast<hid_t>(dataset), 0);
       },
       0, "data file gone_000001.h5 not found (mapped by /entry/data/data)", 0},
      {"pixel mask of the wrong shape",
       [](const temp_dir& dir, const std::string& path) {
         write_data_file(dir.file("m.h5"), 1);
         h5::id master(h5::create_file(path));
         link_data(master, "data_000001", "m.h5");
         // Six values again, as many as a frame has pixels, so the mask can be refused only by
         // comparing both sides: 3 x 2 against 2 x 3.
         ASSERT_TRUE(h5::write_dataset(master, "/entry/instrument/detector/pixel_mask",
                                       H5T_STD_U32LE, H5T_NATIVE_UINT16, {3, 2}, six_pixels));
       },
       0, "/entry/instrument/detector/pixel_mask is 3 x 2, frames are 2 x 3", 0},
      {"frames declared beyond those stored",
       [](const temp_dir&, const std::string& path) {
         h5::id file(h5::create_file(path));
         const std::vector<hsize_t> dims = {4, 2, 3};
         h5::id chunks(h5::frame_chunks(dims, false));
         // Declares four frames but passes no pixels, so no chunk is stored yet. The write further
         // down fills the first two, which leaves frame 3 as the first one without a chunk.
         ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                       dims, std::vector<std::uint16_t>(), chunks));
         h5::id dataset(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT));
         h5::id space(H5Dget_space(dataset));
         const hsize_t start[3] = {0, 0, 0}, count[3] = {2, 2, 3};
         // Selects frames 1 and 2 in the file. The memory space has the same 2 x 2 x 3 shape
         // because both sides of a write must select equally many elements, here the 12 in the
         // buffer.
         H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
         h5::id memory(H5Screate_simple(3, count, nullptr));
         std::vector<std::uint16_t> two(12, 9);
         ASSERT_GE(H5Dwrite(dataset, H5T_NATIVE_UINT16, memory, space, H5P_DEFAULT, two.data()), 0);
       },
       3, "no pixels stored for this frame", 9},
      {"corrupt compressed chunk",
       [](const temp_dir&, const std::string& path) {
         write_data_file(path, 2, true);
         haddr_t address = HADDR_UNDEF;
         {
           // The ids live only in this block, which ends before the bytes are changed through
           // stdio. The address is declared outside because it is needed afterwards.
           h5::id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
           h5::id dataset(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT));
           const hsize_t offset[3] = {0, 0, 0};
           unsigned mask = 0;
           hsize_t size = 0;
           ASSERT_GE(H5Dget_chunk_info_by_coord(dataset, offset, &mask, &address, &size), 0);
         }
         // Zeros over the deflate stream of frame 1: not a valid stream.
         std::FILE* file = std::fopen(path.c_str(), "r+b");
         ASSERT_NE(file, nullptr);
         std::fseek(file, static_cast<long>(address), SEEK_SET);
         // The low half of a zlib stream's first byte names the method, 8 for deflate. A zero
         // there is refused at the header, before any pixel is produced.
         const char zeros[4] = {};
         std::fwrite(zeros, 1, sizeof zeros, file);
         std::fclose(file);
       },
       1, "pixels cannot be read: ", 3},
      // A bitshuffle chunk is 12 bytes of sizes, then each block's stored
      // size and its LZ4 stream.
      {"bitshuffle chunk whose first block has the wrong size",
       [](const temp_dir&, const std::string& path) {
         const haddr_t address = write_bitshuffle_file(path);
         ASSERT_NE(address, HADDR_UNDEF);
         // Skips the 12 bytes of sizes and sets the first block's stored size to 0. Frame 2 has a
         // chunk of its own, which stays whole and must still read.
         overwrite(path, address + 12, std::string(4, '\0'));
       },
       1, "pixels cannot be read: ", 3},
      {"bitshuffle chunk claiming more pixels than the frame has",
       [](const temp_dir&, const std::string& path) {
         const haddr_t address = write_bitshuffle_file(path);
         ASSERT_NE(address, HADDR_UNDEF);
         // The chunk begins with its unpacked size in bytes, as a big-endian 64-bit number. These
         // bytes say 65536, while a frame of 16 x 16 pixels of 2 bytes takes 512. The explicit
         // length of 8 is needed because a string made from the literal alone would end at its
         // first zero byte.
         overwrite(path, address, std::string("\0\0\0\0\0\1\0\0", 8));
       },
       1, "pixels cannot be read: ", 3},
      {"unfiltered chunk shorter than its pixels",
       [](const temp_dir&, const std::string& path) {
         h5::id file(h5::create_file(path));
         const std::vector<hsize_t> dims = {2, 2, 3};
         h5::id chunks(h5::frame_chunks(dims, false));
         ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                       dims, std::vector<std::uint16_t>(), chunks));
         // Chunks written as they are: frame 1 whole, frame 2 four bytes long.
         h5::id dataset(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT));
         const hsize_t first[3] = {0, 0, 0}, second[3] = {1, 0, 0};
         // H5Dwrite_chunk stores the bytes as given, without type conversion or a check against
         // the chunk's size. That is how frame 2 can end up with 4 bytes, two pixels, where 2 x 3
         // x 2 = 12 are needed.
         ASSERT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, first, 12, six_pixels.data()), 0);
         ASSERT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, second, 4, six_pixels.data()), 0);
       },
       2, "corrupt: a chunk of this frame holds 4 bytes, its pixels take 12", 3},
      {"file cut short",
       [](const temp_dir&, const std::string& path) {
         {
           h5::id file(h5::create_file(path));
           ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE,
                                         H5T_NATIVE_UINT16, {1, 64, 64},
                                         std::vector<std::uint16_t>(64 * 64, 7)));
         }
         // The pixels alone take 64 x 64 x 2 = 8192 bytes, so half that amount can be cut off. The
         // file then ends before the end of data recorded in its header, which the HDF5 library
         // checks when it opens a file. The block above ends first, so that the size is taken
         // after writing is over.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4096);
       },
       0, "cannot open: truncated file", 0},
  };
  return cases;
}

// Runs each case in a folder of its own: build the stack, open it, then either compare the reason
// for the refusal or read through all frames.
TEST(hostile_stacks, each_gets_a_clear_reason_and_sound_frames_still_read) {
  for (const hostile_case& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps data files of one case from satisfying the links of
    // another.
    temp_dir dir;
    const std::string path = dir.file("stack.h5");
    c.make(dir, path);
    // An ASSERT that fails inside make returns from the lambda alone. Without this line the test
    // would go on with a half-written stack and report a misleading reason. It ends the whole
    // test, so later cases do not run.
    if (HasFatalFailure()) return;
    int code = -1;
    stack_ptr stack = open_stack(path, code);
    // A refused file still yields a stack object, as that object carries the reason. Only the code
    // tells success from failure.
    ASSERT_NE(stack, nullptr);
    if (c.failing_frame == 0) {
      EXPECT_EQ(code, IMG_FORMAT_ERROR);
      // With start position 0, rfind can match only at the beginning, so this tests for a prefix.
      EXPECT_EQ(std::string(img_stack_error(stack.get())).rfind(c.reason, 0), 0u)
          << img_stack_error(stack.get());
      EXPECT_EQ(img_stack_frames(stack.get()), 0);
      continue;
    }
    ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
    // One image serves all frames of the stack, so a sound frame read after a damaged one also
    // shows that the failed read left the image usable.
    img_ptr frame(img_open());
    for (int k = 1; k <= img_stack_frames(stack.get()); ++k) {
      const int result = img_stack_read_frame(stack.get(), k, frame.get());
      if (k == c.failing_frame) {
        EXPECT_NE(result, IMG_OK);
        EXPECT_EQ(std::string(img_error(frame.get())).rfind(c.reason, 0), 0u)
            << img_error(frame.get());
      } else if (k < c.failing_frame || c.failing_frame == 1) {
        // Frames before the damaged one, and the sound one after a corrupt chunk.
        ASSERT_EQ(result, IMG_OK) << "frame " << k << ": " << img_error(frame.get());
        EXPECT_EQ(frame->image[2], c.sound_value);
      }
    }
  }
}

// A frame whose compression filter cannot be loaded fails naming the filter
// and the package providing it. Plugin loading is switched off for the
// test, so that the LZF plugin installed on the machine stays out.
TEST(hostile_stacks, unavailable_filter_names_its_package) {
  temp_dir dir;
  const std::string path = dir.file("lzf.h5");
  unsigned loading = 0;
  ASSERT_GE(H5PLget_loading_state(&loading), 0);
  // The loading state belongs to the whole process, so the old value is kept above and put back
  // after the read.
  ASSERT_GE(H5PLset_loading_state(0), 0);
  {
    h5::id file(h5::create_file(path));
    const std::vector<hsize_t> dims = {1, 2, 3};
    h5::id creation(h5::frame_chunks(dims, false));
    // Optional: the library writes the chunk unfiltered and records the filter.
    ASSERT_GE(H5Pset_filter(creation, 32000, H5Z_FLAG_OPTIONAL, 0, nullptr), 0);
    ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                  dims, six_pixels, creation));
  }
  int code = -1;
  stack_ptr stack = open_stack(path, code);
  // The open succeeds because the filter matters only once a chunk has to be decoded. The failure
  // is expected from the frame read.
  ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
  img_ptr frame(img_open());
  EXPECT_EQ(img_stack_read_frame(stack.get(), 1, frame.get()), IMG_FORMAT_ERROR);
  // Put back before the message is compared. The check on the read is an EXPECT, which lets the
  // test reach this line even when the read gives another result.
  H5PLset_loading_state(loading);
  EXPECT_STREQ(img_error(frame.get()),
               "compression filter 32000 (LZF) is not available: install the Debian package "
               "hdf5-plugin-lzf");
}

}  // namespace

// Files whose damaged link tables make the HDF5 library itself crash (found
// by fuzzing) are refused with a reason, and the process goes on.
TEST(hostile_stacks, files_that_crash_the_library_are_refused) {
  // Both files are opened in one process, so the second also shows that the refusal of the first
  // left the reader able to go on.
  for (const char* name : {"hdf5_link_table_null_link.h5", "hdf5_link_table_bad_free.h5"}) {
    SCOPED_TRACE(name);
    int code = -1;
    stack_ptr stack = open_stack(std::string(TAVRIK_CRASHERS_DIR) + "/" + name, code);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(code, IMG_FORMAT_ERROR);
    EXPECT_EQ(std::string(img_stack_error(stack.get()))
                  .rfind("corrupt: the HDF5 library fails on this file", 0),
              0u)
        << img_stack_error(stack.get());
  }
}

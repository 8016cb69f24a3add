// Image stacks read through HDF5: generated NXmx stacks against the SMV
// images of the same patterns, pixel masks against pixel values, and the
// real Eiger files of the shared data folder.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "hdf5_fixtures.h"
#include "image_files.h"
#include "libimage/img.h"
#include "libimage/img_stack.h"
#include "temp_dir.h"

namespace {

// The folder is fixed when the tests are built, but whether a file is there is checked when a test
// runs.
const std::string real_data = TAVRIK_REAL_DATA_DIR;

// Skips the calling test when the shared real-data folder is absent.
#define REQUIRE_REAL_FILE(name)                                                         \
  if (!std::filesystem::exists(real_data + "/" + name))                                 \
  GTEST_SKIP() << "real data " << real_data << "/" << name                              \
               << " is absent (the shared data folder beside the repository)"

// Compares one numeric tag of two images. The tolerance is relative, with a small absolute part
// for values near zero: a DISTANCE of 123.4 may differ by about 1.2e-7. Presence is asserted
// first, so a missing tag is reported as missing and not compared as a number. A failed ASSERT
// leaves only this helper, and the caller goes on with its next tag.
void expect_same_number(const img_object* frame, const img_object* smv, const char* tag) {
  ASSERT_NE(img_get_field(frame, tag), nullptr) << tag;
  ASSERT_NE(img_get_field(smv, tag), nullptr) << tag;
  EXPECT_NEAR(img_get_number(frame, tag), img_get_number(smv, tag),
              1e-9 * std::fabs(img_get_number(smv, tag)) + 1e-12)
      << tag;
}

// The parameters shared by the generated stacks. The stack and the SMV images are produced by
// separate calls, so comparing them pixel by pixel relies on equal parameters, the seed included,
// giving equal patterns.
diffgen::pattern small_pattern() {
  diffgen::pattern p;
  p.nslow = 260;  // not square, and the beam off the centre on both axes, so
  p.nfast = 330;  // that swapped axes or a shifted centre show
  p.seed = 11;
  p.pixel_size = 0.172;
  p.distance = 123.4;
  p.wavelength = 0.9793;
  // In pixels the beam lies at 17.3 / 0.172 = 100.6 along slow and 31.9 / 0.172 = 185.5 along
  // fast, while the middle of the frame is at 130 and 165.
  p.beam_x = 17.3;   // mm along slow
  p.beam_y = 31.9;   // mm along fast
  p.osc_start = 12.5;
  p.osc_range = 0.25;
  p.beamstop_radius = 6;
  p.max_spots = 60;
  p.saturated_spots = 2;  // pixels at 65535: unmasked in the frame, as in the SMV image
  p.hot_pixels = 2;
  return p;
}

// One way of storing the frames. The name becomes part of the test's name, where GoogleTest
// accepts only letters, digits and underscores. The bytes per pixel apply to the stack and to the
// SMV image, the compression to the stack alone.
struct layout_case {
  const char* name;
  int bytes;
  const char* compression;
};

// Holds no state: it only ties the test body to the list of layouts, and each layout runs as a
// test of its own.
class generated_stack : public testing::TestWithParam<layout_case> {};

// Every frame equals the SMV image of its pattern: pixels, no mask, and the
// geometry tags (the beam centre maps fast/slow pixels to tavrik's y/x).
TEST_P(generated_stack, frames_equal_smv_images_of_the_same_patterns) {
  const layout_case& c = GetParam();
  temp_dir dir;
  const diffgen::pattern p = small_pattern();
  diffgen::nxmx_layout layout;
  layout.frames = 5;
  layout.frames_per_file = 2;  // three data files, the last one short
  layout.bytes = c.bytes;
  layout.compression = c.compression;
  std::string error;
  const std::string master = dir.file("scan_master.h5");
  ASSERT_TRUE(diffgen::write_nxmx(master, p, layout, error)) << error;
  // Five frames at two per file need 2 + 2 + 1. A third file proves that the stack was really
  // split, so that the loop below crosses from one data file to the next.
  ASSERT_TRUE(std::filesystem::exists(dir.file("scan_data_000003.h5")));

  int code = -1;
  stack_ptr stack = open_stack(master, code);
  ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
  ASSERT_EQ(img_stack_frames(stack.get()), 5);
  // Both images are reused for all five frames, so pixels or tags left over from the frame before
  // would show up as differences.
  img_ptr frame(img_open());
  img_ptr smv(img_open());
  diffgen::smv_layout smv_layout;
  // The same width as in the stack, so that a limit set by the pixel type affects both images
  // alike.
  smv_layout.bytes = c.bytes;
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // The generator counts frames from 0 and the stack from 1.
    const diffgen::pattern frame_p = diffgen::frame_pattern(p, k - 1);
    const std::string smv_path = dir.file("frame.img");
    ASSERT_TRUE(diffgen::write_smv(smv_path, diffgen::make_pattern(frame_p), frame_p, smv_layout));
    ASSERT_EQ(img_read(smv.get(), smv_path.c_str()), IMG_OK);

    ASSERT_EQ(img_stack_read_frame(stack.get(), k, frame.get()), IMG_OK) << img_error(frame.get());
    // The sizes are asserted before the pixels are compared, since the range copied from the
    // frame's buffer is computed from the pattern and not from what was read.
    ASSERT_EQ(frame->size[0], p.nslow);
    ASSERT_EQ(frame->size[1], p.nfast);
    // The pattern asks for pixels at 65535, a value that marks a pixel as masked in 16-bit data
    // without a pixel mask. No mask here means those pixels were kept as counts.
    EXPECT_EQ(frame->mask, nullptr);
    const std::size_t count = static_cast<std::size_t>(p.nslow) * p.nfast;
    EXPECT_EQ(std::vector<int>(frame->image, frame->image + count),
              std::vector<int>(smv->image, smv->image + count));
    for (const char* tag : {"PIXEL_SIZE", "DISTANCE", "WAVELENGTH", "BEAM_CENTER_X",
                            "BEAM_CENTER_Y", "OSC_START", "OSC_RANGE"}) {
      expect_same_number(frame.get(), smv.get(), tag);
    }
    EXPECT_EQ(img_get_number(frame.get(), "COUNT_CUTOFF"), 65535.0);
    // A search for a part of the text, because the tag also lists where the other values come
    // from.
    EXPECT_NE(std::string(img_get_field(frame.get(), "GEOMETRY_SOURCES"))
                  .find("rotation: /entry/sample/goniometer/omega (deg)"),
              std::string::npos);
  }
  // One past the last frame. The message is found on the image passed in, not on the stack, which
  // is where failed frame reads report.
  EXPECT_EQ(img_stack_read_frame(stack.get(), 6, frame.get()), IMG_BAD_ARGUMENT);
  EXPECT_STREQ(img_error(frame.get()), "frame 6 is outside 1..5");
}

// Covers both pixel widths for bitshuffle with LZ4, and one width each for LZ4 and deflate. The
// last argument turns the layout's name into the test's suffix, so a failing layout can be told
// from the test name alone.
INSTANTIATE_TEST_SUITE_P(
    layouts, generated_stack,
    testing::Values(layout_case{"bitshuffle_lz4_16bit", 2, "bslz4"},
                    layout_case{"bitshuffle_lz4_32bit", 4, "bslz4"},
                    layout_case{"lz4_16bit", 2, "lz4"}, layout_case{"deflate_32bit", 4, "deflate"}),
    [](const testing::TestParamInfo<layout_case>& info) { return std::string(info.param.name); });

// Module gaps: masked through pixel_mask bit 0 at exactly the Eiger2 gap
// rows and columns, whatever the frame holds there.
TEST(stack_mask, generated_module_gaps_are_masked_by_the_mask) {
  temp_dir dir;
  // Large enough to hold the first gap on each axis with detector on both sides of it: 10 rows
  // follow row 549 and 10 columns follow column 1039. An offset or a swap of the axes would
  // therefore mask wrong pixels.
  diffgen::pattern p = small_pattern();
  p.nslow = 560;   // one slow gap: rows 512..549
  p.nfast = 1050;  // one fast gap: columns 1028..1039
  p.max_spots = 10;
  // Both widths are needed because the value stored in the gaps depends on the pixel type, and in
  // the 32-bit case it does not fit an int.
  for (int bytes : {2, 4}) {
    SCOPED_TRACE("bytes " + std::to_string(bytes));
    diffgen::nxmx_layout layout;
    layout.bytes = bytes;
    layout.module_gaps = true;
    std::string error;
    const std::string master = dir.file("gaps_master.h5");
    ASSERT_TRUE(diffgen::write_nxmx(master, p, layout, error)) << error;
    int code = -1;
    stack_ptr stack = open_stack(master, code);
    ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
    img_ptr frame(img_open());
    ASSERT_EQ(img_stack_read_frame(stack.get(), 1, frame.get()), IMG_OK) << img_error(frame.get());
    ASSERT_NE(frame->mask, nullptr);
    // Differences are counted and checked once at the end; an EXPECT for each of the 588000 pixels
    // could bury the result in messages.
    int mismatches = 0;
    for (int i = 0; i < p.nslow; ++i) {
      for (int j = 0; j < p.nfast; ++j) {
        const bool gap = (i >= 512 && i < 550) || (j >= 1028 && j < 1040);
        const std::size_t k = static_cast<std::size_t>(i) * p.nfast + j;
        // Adds 1 if a gap pixel is unmasked or another pixel is masked. Any nonzero flag counts as
        // masked. Outside the gaps only the flag is compared, not the pixel value.
        mismatches += (frame->mask[k] != 0) != gap;
        // The gap value as stored: 65535, or 4294967295 clamped to INT_MAX.
        if (gap) mismatches += frame->image[k] != (bytes == 2 ? 65535 : INT_MAX);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// One 2 x 3 frame per case: which pixels end up masked and with which
// values, from the mask's bits or (without a mask) the stored type's
// largest value.
TEST(stack_mask, mask_bits_and_marker_values) {
  // One small stack and the frame expected from it.
  struct row {
    const char* name;
    // The type on disk decides whether a largest value acts as a marker: it does for the unsigned
    // types here, not for the signed ones.
    hid_t file_type;
    // Signed 64 bits hold both 4294967295 and negative numbers, so one field serves every file
    // type in the table.
    std::vector<std::int64_t> stored;  // written through a 64-bit memory type
    bool with_mask;
    std::vector<std::uint32_t> mask;
    // What the image holds after the values are brought into the range of int.
    std::vector<int> pixels;
    std::vector<int> masked;  // empty: no mask at all
  };
  // In the first row the bits 0, 1 and 15 mask while 16 and 31 do not, and the pixel at 65535
  // under a clear mask word stays a count. In the third row the first four values all become
  // INT_MAX but only 4294967295 is masked. The marker therefore has to be recognised from the
  // stored value, before clamping makes them equal.
  const std::vector<row> rows = {
      {"mask bits: any of the lower 16 decides, the value does not", H5T_STD_U16LE,
       {65535, 7, 8, 9, 10, 65535}, true,
       {0, 1u, 1u << 15, 1u << 16, 1u << 31, 2u},
       {65535, 7, 8, 9, 10, 65535}, {0, 1, 1, 0, 0, 1}},
      {"16 bits without a mask: 65535 marks", H5T_STD_U16LE,
       {65535, 65534, 0, 1, 2, 3}, false, {}, {65535, 65534, 0, 1, 2, 3}, {1, 0, 0, 0, 0, 0}},
      {"32 bits without a mask: 4294967295 marks, counts above INT_MAX clamp", H5T_STD_U32LE,
       {4294967295LL, 4294967294LL, 2147483648LL, 2147483647LL, 65535, 0}, false, {},
       {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 65535, 0}, {1, 0, 0, 0, 0, 0}},
      {"all-clear mask: no mask on the frame", H5T_STD_U32LE, {1, 2, 3, 4, 5, 4294967295LL},
       true, {0, 0, 0, 0, 0, 1u << 20}, {1, 2, 3, 4, 5, INT_MAX}, {}},
      {"signed 32 bits: no marker, negatives kept", H5T_STD_I32LE,
       {-1, -2, 2147483647LL, 0, 65535, 5}, false, {}, {-1, -2, INT_MAX, 0, 65535, 5}, {}},
      {"signed 64 bits: no marker, values clamped to int", H5T_STD_I64LE,
       {4294967295LL, -5000000000LL, 65535, 1, 2, 3}, false, {},
       {INT_MAX, INT_MIN, 65535, 1, 2, 3}, {}},
  };
  temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // All rows use the same path, and each one writes its file anew.
    const std::string path = dir.file("mask.h5");
    {
      h5::id file(h5::create_file(path));
      ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", r.file_type, H5T_NATIVE_INT64,
                                    {1, 2, 3}, r.stored));
      if (r.with_mask) {
        // Written only on request, because a mask that is all clear and no mask at all are
        // different cases: with a mask present, the largest value no longer marks a pixel.
        ASSERT_TRUE(h5::write_dataset(file, "/entry/instrument/detector/pixel_mask",
                                      H5T_STD_U32LE, H5T_NATIVE_UINT32, {2, 3}, r.mask));
      }
    }
    int code = -1;
    stack_ptr stack = open_stack(path, code);
    ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
    img_ptr frame(img_open());
    ASSERT_EQ(img_stack_read_frame(stack.get(), 1, frame.get()), IMG_OK) << img_error(frame.get());
    EXPECT_EQ(std::vector<int>(frame->image, frame->image + 6), r.pixels);
    // No masked pixel means a null pointer, not an array of zeros, so code that uses the mask has
    // to test the pointer first.
    if (r.masked.empty()) {
      EXPECT_EQ(frame->mask, nullptr);
    } else {
      ASSERT_NE(frame->mask, nullptr);
      EXPECT_EQ(std::vector<int>(frame->mask, frame->mask + 6), r.masked);
    }
  }
}

// The mask's storage decides only how it is read: one deflated chunk is
// inflated apart from the library, every other layout goes through it, and
// all give the same flags, whether the words fit in the frame's pixel
// buffer or not. A damaged deflated mask leaves the stack open
// (its frames can be counted) and fails each frame read with the mask's name.
TEST(stack_mask, every_mask_layout_gives_the_same_flags) {
  // How one mask is stored; the flags expected from it are the same for every layout.
  struct layout {
    const char* name;
    hid_t file_type;
    std::vector<hsize_t> chunk;  // empty: contiguous
    bool deflate;
    bool shuffle;
  };
  // The mask has 40 x 30 words, so a chunk of {40, 30} holds all of it and {10, 30} splits it into
  // four. Together with the filters this settles which way the mask is read.
  const std::vector<layout> layouts = {
      {"contiguous", H5T_STD_U32LE, {}, false, false},
      {"one deflated chunk, 32 bits", H5T_STD_U32LE, {40, 30}, true, false},
      {"one deflated chunk, 16 bits", H5T_STD_U16LE, {40, 30}, true, false},
      {"one deflated chunk, 8 bits", H5T_STD_U8LE, {40, 30}, true, false},
      {"contiguous, 64 bits: wider than the frame's pixels", H5T_STD_U64LE, {}, false, false},
      {"one deflated chunk, big-endian words", H5T_STD_U32BE, {40, 30}, true, false},
      {"one chunk, shuffle and deflate", H5T_STD_U32LE, {40, 30}, true, true},
      {"deflated chunks of ten rows", H5T_STD_U32LE, {10, 30}, true, false},
      {"one chunk without a filter", H5T_STD_U32LE, {40, 30}, false, false},
  };
  // The sides differ, so a mask read with its axes swapped would not match.
  const hsize_t slow = 40, fast = 30;
  std::vector<std::uint32_t> mask(slow * fast, 0);
  std::vector<int> expected(slow * fast, 0);
  // Every seventh pixel gets a mask word, and every second one of those masks: 0 masks, 7 does
  // not, 14 does, 21 does not. As 30 is not a multiple of 14, the pattern shifts from row to row,
  // and a displaced row would show.
  for (std::size_t k = 0; k < mask.size(); k += 7) expected[k] = k % 14 == 0;
  temp_dir dir;
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.name);
    // Only the lower 16 bits mask; words of 16 bits or fewer hold no higher bit.
    const std::uint32_t unmasking = H5Tget_size(l.file_type) > 2 ? 1u << 20 : 0u;
    // With 32-bit words, pixel 7 gets bit 20, which must not mask, and pixel 14 gets bit 3, which
    // must. With 8 or 16 bits, pixel 7 gets 0. The other words stay 0 from the start, and each
    // round overwrites the same positions, so nothing carries over between layouts.
    for (std::size_t k = 0; k < mask.size(); k += 7) mask[k] = expected[k] ? 1u << 3 : unmasking;
    const std::string path = dir.file("layout.h5");
    {
      h5::id file(h5::create_file(path));
      // The pixels are all 5, far from the marker value, so any flag in the result comes from the
      // mask dataset.
      ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_INT,
                                    {1, slow, fast}, std::vector<int>(slow * fast, 5)));
      h5::id creation(H5Pcreate(H5P_DATASET_CREATE));
      // Filters work on chunks, so the contiguous layouts have neither shuffle nor deflate set.
      if (!l.chunk.empty()) H5Pset_chunk(creation, 2, l.chunk.data());
      // Filters run in the order they are added. Shuffle has to come before deflate, as it
      // regroups the bytes for the compressor.
      if (l.shuffle) H5Pset_shuffle(creation);
      if (l.deflate) H5Pset_deflate(creation, 4);
      ASSERT_TRUE(h5::write_dataset(file, "/entry/instrument/detector/pixel_mask", l.file_type,
                                    H5T_NATIVE_UINT32, {slow, fast}, mask, creation));
    }
    int code = -1;
    stack_ptr stack = open_stack(path, code);
    ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
    img_ptr frame(img_open());
    ASSERT_EQ(img_stack_read_frame(stack.get(), 1, frame.get()), IMG_OK) << img_error(frame.get());
    ASSERT_NE(frame->mask, nullptr);
    // Compared as numbers, so the flags have to be exactly 0 and 1 here, whatever bit of the word
    // did the masking.
    EXPECT_EQ(std::vector<int>(frame->mask, frame->mask + mask.size()), expected);
  }

  const std::string damaged = dir.file("damaged.h5");
  {
    h5::id file(h5::create_file(damaged));
    // Two frames, so that the failure can be seen on each read and not only on the first.
    ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_INT,
                                  {2, slow, fast}, std::vector<int>(2 * slow * fast, 5)));
    h5::id creation(H5Pcreate(H5P_DATASET_CREATE));
    const hsize_t chunk[2] = {slow, fast};
    H5Pset_chunk(creation, 2, chunk);
    H5Pset_deflate(creation, 4);
    const std::string name = "/entry/instrument/detector/pixel_mask";
    // Creates the mask dataset with its deflate setting but without data, so the only chunk it
    // gets is the one written below.
    ASSERT_TRUE(h5::write_dataset(file, name, H5T_STD_U32LE, H5T_NATIVE_UINT32, {slow, fast},
                                  std::vector<std::uint32_t>(), creation));
    h5::id dataset(H5Dopen2(file, name.c_str(), H5P_DEFAULT));
    const hsize_t origin[2] = {0, 0};
    const std::string garbage(64, 'x');
    // The bytes go into the file past the filter, and the filter mask of 0 declares them as
    // deflated. A reader therefore has to inflate them, which fails at the header: the first two
    // bytes, 0x7878 or 30840, leave 26 when divided by 31, where zlib demands 0.
    ASSERT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, origin, garbage.size(), garbage.data()), 0);
  }
  int code = -1;
  stack_ptr stack = open_stack(damaged, code);
  ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
  EXPECT_EQ(img_stack_frames(stack.get()), 2);
  // A new image for each read, so the message found for frame 2 cannot be left over from frame 1.
  for (int frame_number : {1, 2}) {
    img_ptr frame(img_open());
    EXPECT_NE(img_stack_read_frame(stack.get(), frame_number, frame.get()), IMG_OK);
    EXPECT_NE(std::string(img_error(frame.get())).find("pixel_mask"), std::string::npos)
        << img_error(frame.get());
  }
}

// A virtual dataset (int64, as one writer gives it) over two data files:
// frames come from the right source in order, and a signed type marks no
// pixel as masked.
TEST(virtual_stack, frames_come_from_the_mapped_sources_in_order) {
  temp_dir dir;
  for (int part = 0; part < 2; ++part) {
    h5::id file(h5::create_file(dir.file("part" + std::to_string(part) + ".h5")));
    std::vector<std::uint16_t> pixels(12);
    // Values tell both the file and the place in it: the first file counts from 0, the second from
    // 100, and the second frame of each starts 6 higher.
    for (int k = 0; k < 12; ++k) pixels[k] = static_cast<std::uint16_t>(part * 100 + k);
    // The last pixel of each file's second frame gets the value that marks masked pixels in 16-bit
    // data. Read through the signed virtual dataset it has to remain an ordinary count.
    pixels[11] = 65535;
    const std::vector<hsize_t> dims = {2, 2, 3};
    h5::id chunks(h5::frame_chunks(dims, true));
    ASSERT_TRUE(h5::write_dataset(file, "/data", H5T_STD_U16LE, H5T_NATIVE_UINT16, dims, pixels,
                                  chunks));
  }
  const std::string master = dir.file("v_master.h5");
  {
    h5::id file(h5::create_file(master));
    h5::make_parents(file, "/entry/data/data");
    const hsize_t dims[3] = {4, 2, 3}, part_dims[3] = {2, 2, 3};
    h5::id space(H5Screate_simple(3, dims, nullptr));
    h5::id part_space(H5Screate_simple(3, part_dims, nullptr));
    h5::id creation(H5Pcreate(H5P_DATASET_CREATE));
    for (hsize_t part = 0; part < 2; ++part) {
      // The first file fills frames 1 and 2 of the stack and the second, starting at index 2,
      // fills frames 3 and 4. The selection in the virtual space has the size of one source file,
      // which is mapped whole.
      const hsize_t start[3] = {2 * part, 0, 0};
      ASSERT_GE(H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, part_dims, nullptr), 0);
      const std::string name = "part" + std::to_string(part) + ".h5";
      ASSERT_GE(H5Pset_virtual(creation, space, name.c_str(), "/data", part_space), 0);
    }
    // The loop leaves only the last file's frames selected, so the whole extent is selected again
    // before the space is used to create the dataset.
    H5Sselect_all(space);
    h5::id dataset(H5Dcreate2(file, "/entry/data/data", H5T_STD_I64LE, space, H5P_DEFAULT,
                              creation, H5P_DEFAULT));
    ASSERT_GE(static_cast<hid_t>(dataset), 0);
  }
  int code = -1;
  stack_ptr stack = open_stack(master, code);
  ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
  ASSERT_EQ(img_stack_frames(stack.get()), 4);
  img_ptr frame(img_open());
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_EQ(img_stack_read_frame(stack.get(), k, frame.get()), IMG_OK) << img_error(frame.get());
    // The integer division picks the file and the remainder the frame in it. Frame 4 gives 3 / 2 *
    // 100 + 3 % 2 * 6 = 106, frame 2 gives 6.
    const int first = (k - 1) / 2 * 100 + (k - 1) % 2 * 6;
    EXPECT_EQ(frame->image[0], first);
    // Even frames are the second ones of their files and end in the 65535 set above.
    EXPECT_EQ(frame->image[5], k % 2 == 0 ? 65535 : first + 5);
    EXPECT_EQ(frame->mask, nullptr);
  }
}

// Where the rotation comes from: the goniometer with its increment, the
// sample's depends_on chain (radians, ends per frame), or too few angles.
TEST(stack_rotation, start_and_range_per_frame_from_each_source) {
  struct expected_frame {
    int frame;
    double start;  // NAN: no OSC_START
    double range;  // NAN: no OSC_RANGE
  };
  // One source of rotation angles: what is written beside the three frames, what some of the
  // frames then report, and the part of GEOMETRY_SOURCES that names the source.
  struct row {
    const char* name;
    std::function<void(hid_t)> write;
    std::vector<expected_frame> frames;
    const char* source;
  };
  // Degrees in one radian; the tags are in degrees whatever unit the file uses.
  const double rad = 57.295779513082320876798;
  // In the chain, phi is a rotation with a single angle and refers on to spin, which has one angle
  // per frame, so the search must not stop at phi. Frame 2 then covers 0.02 - 0.01 = 0.01 rad,
  // about 0.573 degrees, and frame 3 covers 0.04 - 0.02 = 0.02 rad. The unequal widths show that
  // each range is taken from its own frame.
  const std::vector<row> rows = {
      {"goniometer omega with its increment",
       [](hid_t f) {
         h5::write_dataset(f, "/entry/sample/goniometer/omega", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                           {3}, std::vector<double>{10, 10.5, 11});
         h5::set_text_attribute(f, "/entry/sample/goniometer/omega", "units", "deg");
         h5::write_scalar(f, "/entry/sample/goniometer/omega_increment", 0.5, "deg");
       },
       {{1, 10, 0.5}, {3, 11, 0.5}},
       "rotation: /entry/sample/goniometer/omega (deg), range: "
       "/entry/sample/goniometer/omega_increment"},
      {"depends_on chain to a rotation in radians with ends",
       [](hid_t f) {
         h5::write_text(f, "/entry/sample/depends_on", "/entry/sample/transformations/phi");
         h5::write_scalar(f, "/entry/sample/transformations/phi", 0.0, "deg");
         h5::set_text_attribute(f, "/entry/sample/transformations/phi", "transformation_type",
                                "rotation");
         // A bare name, to be looked up beside phi, while the sample's own depends_on above gives
         // a full path. Both forms have to be followed.
         h5::set_text_attribute(f, "/entry/sample/transformations/phi", "depends_on", "spin");
         h5::write_dataset(f, "/entry/sample/transformations/spin", H5T_IEEE_F64LE,
                           H5T_NATIVE_DOUBLE, {3}, std::vector<double>{0, 0.01, 0.02});
         h5::set_text_attribute(f, "/entry/sample/transformations/spin", "units", "rad");
         h5::set_text_attribute(f, "/entry/sample/transformations/spin", "transformation_type",
                                "rotation");
         h5::write_dataset(f, "/entry/sample/transformations/spin_end", H5T_IEEE_F64LE,
                           H5T_NATIVE_DOUBLE, {3}, std::vector<double>{0.01, 0.02, 0.04});
       },
       {{2, 0.01 * rad, 0.01 * rad}, {3, 0.02 * rad, 0.02 * rad}},
       "rotation: /entry/sample/transformations/spin (rad), range: "
       "/entry/sample/transformations/spin_end minus the starts"},
      {"one angle, no range: later frames have no rotation",
       [](hid_t f) {
         // One angle for three frames and nothing to derive a step from: frame 1 has a start but
         // no range, and frame 3 has neither. Without a units attribute the angle is taken as
         // degrees, and the source text says so.
         h5::write_dataset(f, "/entry/data/omega", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {1},
                           std::vector<double>{5});
       },
       {{1, 5, NAN}, {3, NAN, NAN}},
       "rotation: /entry/data/omega (deg, no units attribute), range: absent"},
  };
  temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.file("rotation.h5");
    {
      h5::id file(h5::create_file(path));
      ASSERT_TRUE(h5::write_dataset(file, "/entry/data/data", H5T_STD_U16LE, H5T_NATIVE_UINT16,
                                    {3, 2, 3}, std::vector<std::uint16_t>(18, 1)));
      r.write(file);
    }
    int code = -1;
    stack_ptr stack = open_stack(path, code);
    ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
    // The image is reused from frame to frame. In the last row frame 1 sets OSC_START and frame 3
    // must not have it, so a tag surviving from the earlier read would fail the test.
    img_ptr frame(img_open());
    for (const expected_frame& e : r.frames) {
      SCOPED_TRACE("frame " + std::to_string(e.frame));
      ASSERT_EQ(img_stack_read_frame(stack.get(), e.frame, frame.get()), IMG_OK);
      const struct {
        const char* tag;
        double value;
      } tags[] = {{"OSC_START", e.start}, {"OSC_RANGE", e.range}};
      for (const auto& t : tags) {
        // NAN compares unequal to everything, itself included, so the absent tags are told apart
        // with isnan and checked for a null field.
        if (std::isnan(t.value)) {
          EXPECT_EQ(img_get_field(frame.get(), t.tag), nullptr) << t.tag;
        } else {
          ASSERT_NE(img_get_field(frame.get(), t.tag), nullptr) << t.tag;
          EXPECT_NEAR(img_get_number(frame.get(), t.tag), t.value, 1e-7) << t.tag;
        }
      }
      const std::string sources = img_get_field(frame.get(), "GEOMETRY_SOURCES");
      EXPECT_NE(sources.find(r.source), std::string::npos) << sources;
    }
  }
}

// The real Eiger 4M frame (bitshuffle + LZ4, uint32). Reference values from
// h5py 3.7 with the same plugin: d = f["/entry/data/data"][0].astype(int64);
// 251302 pixels hold 4294967295; the others sum to 168427642.
TEST(real_stack, eiger4m_bitshuffle_frame_decodes) {
  // Expands to code that returns from the test, so it stands before anything that needs the file.
  REQUIRE_REAL_FILE("eiger4m_frame_bslz4.h5");
  int code = -1;
  stack_ptr stack = open_stack(real_data + "/eiger4m_frame_bslz4.h5", code);
  ASSERT_EQ(code, IMG_OK) << img_stack_error(stack.get());
  ASSERT_EQ(img_stack_frames(stack.get()), 1);
  img_ptr frame(img_open());
  ASSERT_EQ(img_stack_read_frame(stack.get(), 1, frame.get()), IMG_OK) << img_error(frame.get());
  ASSERT_EQ(frame->size[0], 2167);
  ASSERT_EQ(frame->size[1], 2070);
  ASSERT_NE(frame->mask, nullptr);
  // Pixels lie row by row with fast running quickest, so row i starts at i * 2070. Reading single
  // positions catches misplaced blocks, which the sum over all pixels further down would not
  // notice.
  const auto at = [&](int i, int j) { return frame->image[i * 2070 + j]; };
  EXPECT_EQ(at(0, 0), 10);
  EXPECT_EQ(at(0, 1), 8);
  EXPECT_EQ(at(500, 1500), 42);
  EXPECT_EQ(at(1000, 1000), 62);
  EXPECT_EQ(at(1113, 0), 1208081);  // the largest count
  EXPECT_EQ(at(2166, 2069), 6);
  EXPECT_EQ(at(1083, 1035), INT_MAX);  // 4294967295, masked
  EXPECT_NE(frame->mask[1083 * 2070 + 1035], 0);
  // Counted in 64 bits: should masked pixels slip into the sum, each adds INT_MAX, and an int
  // would overflow at the second one.
  std::int64_t masked = 0, sum = 0;
  for (std::size_t k = 0; k < 2167u * 2070u; ++k) {
    if (frame->mask[k]) {
      ++masked;
    } else {
      sum += frame->image[k];
    }
  }
  EXPECT_EQ(masked, 251302);
  EXPECT_EQ(sum, 168427642);
  // A data file alone carries no geometry.
  for (const char* tag : {"PIXEL_SIZE", "DISTANCE", "WAVELENGTH", "BEAM_CENTER_X", "OSC_START"}) {
    EXPECT_EQ(img_get_field(frame.get(), tag), nullptr) << tag;
  }
}

// The real Eiger2 16M master without its data file: the open names the
// missing file, and the geometry is still read (values from h5py).
TEST(real_stack, master_without_data_names_the_missing_file_and_keeps_its_geometry) {
  REQUIRE_REAL_FILE("nxmx_eiger16m_i04_master_only.nxs");
  int code = -1;
  stack_ptr stack = open_stack(real_data + "/nxmx_eiger16m_i04_master_only.nxs", code);
  EXPECT_EQ(code, IMG_FORMAT_ERROR);
  EXPECT_STREQ(img_stack_error(stack.get()),
               "frames of /entry/data/data: data file Therm_6_2_000001.h5 not found "
               "(linked from /entry/data/data_000001)");
  // The refused stack counts no frames but keeps what was read from the master, which is why the
  // geometry can still be asked for below.
  EXPECT_EQ(img_stack_frames(stack.get()), 0);
  img_ptr img(img_open());
  // Frame 3 takes the third entry of the angle list, index 2. No pixels are needed for this call.
  ASSERT_EQ(img_stack_geometry(stack.get(), 3, img.get()), IMG_OK);
  const struct {
    const char* tag;
    double value;
  } expected[] = {
      {"PIXEL_SIZE", 0.075},
      {"DISTANCE", 213.95897},                    // 0.21395897 m
      {"WAVELENGTH", 0.98027356},
      {"BEAM_CENTER_X", 2300.410466894286 * 0.075},  // slow: beam_center_y
      {"BEAM_CENTER_Y", 2216.055470799965 * 0.075},  // fast: beam_center_x
      {"OSC_START", 174.5},                       // /entry/data/omega[2]
      {"OSC_RANGE", 0.25},
      {"COUNT_CUTOFF", 65535},
  };
  for (const auto& e : expected) {
    ASSERT_NE(img_get_field(img.get(), e.tag), nullptr) << e.tag;
    // The tolerance is purely relative, which works because every expected value is above zero;
    // for the distance it allows about 0.0002 mm.
    EXPECT_NEAR(img_get_number(img.get(), e.tag), e.value, 1e-6 * e.value) << e.tag;
  }
  const std::string sources = img_get_field(img.get(), "GEOMETRY_SOURCES");
  EXPECT_NE(sources.find("distance: /entry/instrument/detector/detector_distance (m)"),
            std::string::npos) << sources;
  EXPECT_NE(sources.find("rotation: /entry/data/omega (deg)"), std::string::npos) << sources;
}

}  // namespace

/*
 * Encodes the frames of a list of image files as CBOR messages held in memory, then renumbers them
 * without encoding again. encode_files lets for_each_frame read the frames one at a time; the
 * first one also yields the start message and fixes the size the others must have, and the end
 * message comes last. The messages open with the fields of series_fields, whose ids have fixed
 * widths. set_series_number relies on that to overwrite the ids in the finished bytes, so it has
 * to run after encode_files has succeeded.
 */
#include "replay_series.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "libimage/img_ptr.h"
#include "libimage/img_stack.h"

namespace {

using namespace stream_encoding;

// Width shared by the zeros that end unique_id_base and the digits set_number_in writes over them;
// the modulus there, 1000000, is 10 to this power and has to change with it.
constexpr int unique_digits = 6;

// Each frame of each file, in order, handed to `take` in a reused object.
std::string for_each_frame(const std::vector<std::string>& paths,
                           const std::function<std::string(const img_object*)>& take) {
  img_ptr img = make_img();
  if (!img) return "out of memory";
  for (const std::string& path : paths) {
    if (!img_is_stack_name(path.c_str())) {
      if (img_read(img.get(), path.c_str()) != 0) return path + ": " + img_error(img.get());
      const std::string reason = take(img.get());
      if (!reason.empty()) return path + ": " + reason;
      continue;
    }
    img_stack* stack = nullptr;
    const int opened = img_stack_open(&stack, path.c_str());
    // The handle is asked for its error text after a failed open too, so the close comes after
    // this, on a path shared by success and failure.
    std::string reason = opened ? path + ": " + img_stack_error(stack) : "";
    // Stack frames count from 1, unlike image_id, which counts from 0. The first reason ends the
    // loop.
    for (int frame = 1; reason.empty() && frame <= img_stack_frames(stack); ++frame) {
      if (img_stack_read_frame(stack, frame, img.get()) != 0) {
        reason = path + " frame " + std::to_string(frame) + ": " + img_error(img.get());
      } else {
        reason = take(img.get());
      }
    }
    img_stack_close(stack);
    if (!reason.empty()) return reason;
  }
  return std::string();
}

// Tells a missing tag from one that is 0: start_message turns the missing one into NAN, and
// add_number then drops the field.
bool has(const img_object* img, const char* name) { return img_get_field(img, name) != nullptr; }

// The pixels as little-endian elements of the narrowest type that holds them
// without reaching an unsigned type's largest value (which would mark them
// masked when no pixel_mask is sent).
std::vector<unsigned char> pixel_elements(const img_object* img, int* element_bytes, bool* is_signed) {
  const std::size_t count = static_cast<std::size_t>(img->size[0]) * img->size[1];
  // The extremes pick the type: 0 to 65534 goes out as 2-byte unsigned, a 65535 forces 4 bytes,
  // and a single -1 makes the frame 4-byte signed.
  const auto [low, high] = std::minmax_element(img->image, img->image + count);
  *is_signed = *low < 0;
  *element_bytes = !*is_signed && *high < 65535 ? 2 : 4;
  std::vector<unsigned char> out(count * *element_bytes);
  for (std::size_t k = 0; k < count; ++k) {
    // The cast keeps the two's complement bits, so -2 becomes fe ff ff ff. In the 2-byte case the
    // dropped upper bytes are zero.
    const auto value = static_cast<std::uint32_t>(img->image[k]);
    for (int b = 0; b < *element_bytes; ++b) out[k * *element_bytes + b] = static_cast<unsigned char>(value >> (8 * b));
  }
  return out;
}

// The same for every message of the run; the last digits are the series'.
const std::string& unique_id_base() {
  // A static, so process id and time are read once and the start, image and end messages agree.
  // The six closing zeros are a placeholder for the series number.
  static const std::string base = [] {
    char unique[64];
    std::snprintf(unique, sizeof unique, "replay-%ld-%ld-%0*d", static_cast<long>(getpid()),
                  static_cast<long>(std::time(nullptr)), unique_digits, 0);
    return std::string(unique);
  }();
  return base;
}

// These keys go in first because value_at takes the first match: placed after the pixels, a chance
// run of the same bytes in the data could be found instead.
fields series_fields(const char* type) {
  fields f;
  f.emplace_back("type", text(type));
  // Fixed widths, so that set_series_number can rewrite them in place.
  cbor_ptr id(cbor_new_int64());
  // A 64-bit item is written as a head byte and eight value bytes even for 0, which leaves room
  // for any later id.
  cbor_set_uint64(id.get(), 0);
  f.emplace_back("series_id", std::move(id));
  f.emplace_back("series_unique_id", text(unique_id_base()));
  return f;
}

// NAN stands for "not known" throughout start_message, and this is where such a value is left out
// of the message.
void add_number(fields& f, const char* name, double value) {
  if (std::isfinite(value)) f.emplace_back(name, real(value));
}

std::string start_message(const img_object* img, const replay_options& options, std::vector<unsigned char>* out) {
  fields f = series_fields("start");
  f.emplace_back("image_size_x", integer(img->size[1]));
  f.emplace_back("image_size_y", integer(img->size[0]));
  std::vector<cbor_ptr> channels;
  channels.push_back(text(options.channel));
  f.emplace_back("channels", array_of(std::move(channels)));
  // Without PIXEL_SIZE this NAN also passes through the divisions below, so the beam centre is
  // dropped along with the pixel size.
  const double pixel_mm = has(img, "PIXEL_SIZE") ? img_get_number(img, "PIXEL_SIZE") : NAN;
  add_number(f, "pixel_size_x", pixel_mm / 1000.0);
  add_number(f, "pixel_size_y", pixel_mm / 1000.0);
  // tavrik's X is the slow index: it is the message's y.
  add_number(f, "beam_center_x", has(img, "BEAM_CENTER_Y") ? img_get_number(img, "BEAM_CENTER_Y") / pixel_mm : NAN);
  // Millimetres to pixels: 86 mm with 0.172 mm pixels is 500.
  add_number(f, "beam_center_y", has(img, "BEAM_CENTER_X") ? img_get_number(img, "BEAM_CENTER_X") / pixel_mm : NAN);
  if (has(img, "DISTANCE")) {
    std::vector<cbor_ptr> xyz;
    xyz.push_back(real(0.0));
    xyz.push_back(real(0.0));
    xyz.push_back(real(img_get_number(img, "DISTANCE") / 1000.0));
    f.emplace_back("detector_translation", array_of(std::move(xyz)));
  }
  add_number(f, "incident_wavelength", has(img, "WAVELENGTH") ? img_get_number(img, "WAVELENGTH") : NAN);
  // The file's cutoff wins over options.overload; with neither, the NAN default leaves the field
  // out.
  add_number(f, "saturation_value", has(img, "COUNT_CUTOFF") ? img_get_number(img, "COUNT_CUTOFF") : options.overload);
  if (has(img, "OSC_START") || has(img, "OSC_RANGE")) {
    fields omega;
    add_number(omega, "start", has(img, "OSC_START") ? img_get_number(img, "OSC_START") : NAN);
    add_number(omega, "increment", has(img, "OSC_RANGE") ? img_get_number(img, "OSC_RANGE") : NAN);
    fields goniometer;
    goniometer.emplace_back("omega", map_of(std::move(omega)));
    f.emplace_back("goniometer", map_of(std::move(goniometer)));
  }
  if (img->mask) {
    const std::size_t count = static_cast<std::size_t>(img->size[0]) * img->size[1];
    std::vector<unsigned char> mask(count * 4, 0);
    // Elements are 4-byte little-endian, so setting the lowest byte gives 1 and the other three
    // stay 0. Any nonzero mask value counts as masked.
    for (std::size_t k = 0; k < count; ++k) mask[k * 4] = img->mask[k] ? 1 : 0;
    std::string problem;
    cbor_ptr array = two_d_array(mask, img->size[0], img->size[1], 4, false, options.how, &problem);
    if (!array) return problem;
    fields masks;
    masks.emplace_back(options.channel, std::move(array));
    f.emplace_back("pixel_mask", map_of(std::move(masks)));
  }
  *out = serialize(map_of(std::move(f)));
  return std::string();
}

// The element type is chosen frame by frame, so images of one series may differ in it; the
// typed-array tag in each message says which one applies.
std::string image_message(const img_object* img, std::int64_t image_id, const replay_options& options,
                          std::vector<unsigned char>* out) {
  fields f = series_fields("image");
  f.emplace_back("image_id", integer(image_id));
  int element_bytes = 0;
  bool is_signed = false;
  const std::vector<unsigned char> elements = pixel_elements(img, &element_bytes, &is_signed);
  std::string problem;
  cbor_ptr array = two_d_array(elements, img->size[0], img->size[1], element_bytes, is_signed, options.how, &problem);
  if (!array) return problem;
  fields data;
  data.emplace_back(options.channel, std::move(array));
  f.emplace_back("data", map_of(std::move(data)));
  *out = serialize(map_of(std::move(f)));
  return std::string();
}

// Where a field's value starts: just after its key's text.
std::size_t value_at(const std::vector<unsigned char>& message, const char* key) {
  // A CBOR text shorter than 24 bytes has the single head byte 0x60 plus its length: "series_id"
  // is 0x69 and nine letters. Longer keys would need another head, and the key must be in the
  // message, or the offset returned lies past its end.
  std::vector<unsigned char> pattern{static_cast<unsigned char>(0x60 + std::strlen(key))};
  pattern.insert(pattern.end(), key, key + std::strlen(key));
  const auto found = std::search(message.begin(), message.end(), pattern.begin(), pattern.end());
  return static_cast<std::size_t>(found - message.begin()) + pattern.size();
}

void set_number_in(std::vector<unsigned char>& message, std::int64_t id) {
  const std::size_t at = value_at(message, "series_id") + 1;  // after the 8-byte integer's head
  // CBOR integers are big-endian: id 258 ends in 01 02 after six zero bytes.
  for (int k = 0; k < 8; ++k) message[at + k] = static_cast<unsigned char>(static_cast<std::uint64_t>(id) >> (8 * (7 - k)));
  const std::size_t text_at = value_at(message, "series_unique_id");
  // Up to 23 bytes the length sits in the head itself; from 24 on the head is 0x78 and the next
  // byte holds it, so a 29-byte id starts 78 1d. The 64-byte buffer in unique_id_base keeps the
  // length within one byte.
  const std::size_t length = message[text_at] < 0x78 ? message[text_at] - 0x60u : message[text_at + 1];
  const std::size_t end = text_at + (message[text_at] < 0x78 ? 1 : 2) + length;
  char digits[16];
  // Series 7 gives 000007, and so does 1000007; series_id still holds the full number. Equal width
  // means the text's length and all that follows stay valid.
  std::snprintf(digits, sizeof digits, "%0*lld", unique_digits, static_cast<long long>(id % 1000000));
  std::memcpy(&message[end - unique_digits], digits, unique_digits);
}

}  // namespace

std::string encode_files(const std::vector<std::string>& paths, const replay_options& options,
                         encoded_series* series) {
  int slow = 0, fast = 0;
  std::string reason = for_each_frame(paths, [&](const img_object* img) -> std::string {
    // An empty image list marks the first frame, so the caller has to pass a fresh series.
    if (series->images.empty()) {
      slow = img->size[0];
      fast = img->size[1];
      std::string problem = start_message(img, options, &series->start);
      if (!problem.empty()) return problem;
    } else if (img->size[0] != slow || img->size[1] != fast) {
      return "a frame of " + std::to_string(img->size[0]) + " x " + std::to_string(img->size[1]) +
             " pixels in a series of " + std::to_string(slow) + " x " + std::to_string(fast);
    }
    // Added before encoding, so the new index is the image_id: 0 for the first frame, running on
    // across files.
    series->images.emplace_back();
    return image_message(img, static_cast<std::int64_t>(series->images.size() - 1), options, &series->images.back());
  });
  // On failure the series keeps what was encoded so far, with no end message, and is not fit to
  // send.
  if (!reason.empty()) return reason;
  if (series->images.empty()) return "no frames to replay";
  series->end = serialize(map_of(series_fields("end")));
  return std::string();
}

// The bytes change in place, so nothing may still be reading them: the sender hands these buffers
// to the socket uncopied and waits for pending sends before it calls this.
void set_series_number(encoded_series* series, std::int64_t id) {
  set_number_in(series->start, id);
  set_number_in(series->end, id);
  for (std::vector<unsigned char>& image : series->images) set_number_in(image, id);
}

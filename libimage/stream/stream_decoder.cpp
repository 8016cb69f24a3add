// Stream V2 messages: which kind each is, the series a start message
// describes, and the chosen channel of an image decoded into reused buffers.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "cbor_tree.h"
#include "decoder_state.h"
#include "libimage/stream.h"
#include "stream_arrays.h"

using stream_cbor::item_kind;
using stream_cbor::no_item;

namespace {

using tree = stream_cbor::tree;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string missing(const char* field) { return std::string("missing field \"") + field + "\""; }

std::string wrong_type(const char* field, const char* what) {
  return std::string("field \"") + field + "\" is not " + what;
}

// Returns "" on success or the reason as text, the convention of each reader below, so callers
// chain them by testing for an empty reason. Both an absent field and one of the wrong kind are
// failures here.
std::string required_integer(const tree& t, std::uint32_t map, const char* field, std::int64_t* value) {
  const std::uint32_t at = t.find(map, field);
  if (at == no_item) return missing(field);
  if (!stream_cbor::integer_of(t, at, value)) return wrong_type(field, "an integer");
  return std::string();
}

// Text fields that may be absent (left as they are then).
std::string optional_text(const tree& t, std::uint32_t map, const char* field, std::string* text) {
  const std::uint32_t at = t.find(map, field);
  if (at != no_item && !stream_cbor::text_of(t, at, text)) return wrong_type(field, "text");
  return std::string();
}

// An absent field is no error and leaves `*value` as the caller set it, so the defaults in
// stream_series survive. Only a field that is present with the wrong kind gives a reason.
std::string optional_number(const tree& t, std::uint32_t map, const char* field, double* value) {
  const std::uint32_t at = t.find(map, field);
  if (at != no_item && !stream_cbor::number_of(t, at, value)) return wrong_type(field, "a number");
  return std::string();
}

// Accepts 1 to stream_most_pixels and writes `*size` only once the value has passed, so the
// narrowing cast comes after the range check. Zero and negative sizes are refused, as the array
// dimensions are later compared with these.
std::string read_size(const tree& t, std::uint32_t map, const char* field, int* size) {
  std::int64_t value = 0;
  std::string reason = required_integer(t, map, field, &value);
  if (!reason.empty()) return reason;
  if (value <= 0 || value > stream_most_pixels) {
    return std::string("field \"") + field + "\" is " + std::to_string(value) + ", outside 1.." +
           std::to_string(stream_most_pixels);
  }
  *size = static_cast<int>(value);
  return std::string();
}

// Keeps the names in message order, which matters: chosen_channel takes the front one when the
// options name none. Without the field the list stays empty, and the channel is then picked from
// the keys of the map being read.
std::string read_channels(const tree& t, std::uint32_t map, std::vector<std::string>* channels) {
  const std::uint32_t at = t.find(map, "channels");
  if (at == no_item) return std::string();
  if (t.at(at).kind != item_kind::array) return wrong_type("channels", "an array of names");
  for (std::uint32_t k = t.at(at).first_child; k != no_item; k = t.at(k).next_sibling) {
    std::string name;
    if (!stream_cbor::text_of(t, k, &name)) return wrong_type("channels", "an array of names");
    channels->push_back(std::move(name));
  }
  return std::string();
}

// The array must hold exactly three numbers; a shorter or longer one is refused, not truncated.
// The third is what store_geometry turns into DISTANCE, from metres to millimetres: 0.2 becomes
// 200.
std::string read_translation(const tree& t, std::uint32_t map, double* xyz) {
  const std::uint32_t at = t.find(map, "detector_translation");
  if (at == no_item) return std::string();
  if (t.at(at).kind != item_kind::array || t.at(at).number != 3) {
    return wrong_type("detector_translation", "an array of three numbers");
  }
  for (std::size_t k = 0; k < 3; ++k) {
    if (!stream_cbor::number_of(t, t.child(at, k), &xyz[k])) {
      return wrong_type("detector_translation", "an array of three numbers");
    }
  }
  return std::string();
}

// Both the goniometer and its omega axis may be absent, which leaves the omega fields untouched.
// Where one is present it must be a map.
std::string read_omega(const tree& t, std::uint32_t map, stream_series* s) {
  const std::uint32_t at = t.find(map, "goniometer");
  if (at == no_item) return std::string();
  if (t.at(at).kind != item_kind::map) return wrong_type("goniometer", "a map");
  const std::uint32_t omega = t.find(at, "omega");
  if (omega == no_item) return std::string();
  if (t.at(omega).kind != item_kind::map) return wrong_type("goniometer omega", "a map");
  std::string reason = optional_number(t, omega, "start", &s->omega_start);
  if (reason.empty()) reason = optional_number(t, omega, "increment", &s->omega_increment);
  // The prefix tells which map the short field name came from, as in: goniometer omega: field
  // "start" is not a number.
  return reason.empty() ? reason : "goniometer omega: " + reason;
}

// Exact, case-sensitive match on the integer types. The name is later compared with
// element_type_name of each image's array, so an unknown one is refused at the start message
// instead of at every image.
bool known_dtype(const std::string& name) {
  for (const char* known : {"uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64"}) {
    if (name == known) return true;
  }
  return false;
}

// The first key of a map, or "".
std::string first_key(const tree& t, std::uint32_t map) {
  std::string key;
  stream_cbor::text_of(t, t.child(map, 0), &key);
  return key;
}

// The channel to decode: the one asked for, else the series' first, else the
// first one the map holds.
std::string chosen_channel(const stream_decoder_options& options, const stream_series* series,
                           const tree& t, std::uint32_t map) {
  if (!options.channel.empty()) return options.channel;
  if (series && !series->channels.empty()) return series->channels.front();
  return first_key(t, map);
}

// Fills mask_channel and mask for the chosen channel only. An absent field, or a map without that
// channel, is no error and leaves both as they were. Needs the sizes and channels of `s` already
// read: the first check the array's dimensions, the second decide the channel.
std::string read_pixel_mask(const tree& t, std::uint32_t map, const stream_decoder_options& options,
                            stream_series* s, std::vector<unsigned char>& decompressed,
                            std::vector<unsigned char>& scratch) {
  const std::uint32_t at = t.find(map, "pixel_mask");
  if (at == no_item) return std::string();
  if (t.at(at).kind != item_kind::map) return wrong_type("pixel_mask", "a map of channels");
  // A map's children alternate key, value, key, value, so each step follows two sibling links to
  // land on the next key.
  for (std::uint32_t k = t.at(at).first_child; k != no_item; k = t.at(t.at(k).next_sibling).next_sibling) {
    std::string name;
    if (!stream_cbor::text_of(t, k, &name)) return wrong_type("pixel_mask", "a map of channels");
    s->masked_channels.push_back(name);
  }
  const std::string channel = chosen_channel(options, s, t, at);
  const std::uint32_t array = t.find(at, channel.c_str());
  if (array == no_item) return std::string();
  array_view view;
  // Runs before decompression, so an array of the wrong dimensions is refused without being
  // unpacked. Rows go with size_y and columns with size_x.
  const auto same_size = [s](const array_view& v) {
    if (v.rows == s->size_y && v.columns == s->size_x) return std::string();
    return "of " + std::to_string(v.rows) + " x " + std::to_string(v.columns) + ", images are " +
           std::to_string(s->size_y) + " x " + std::to_string(s->size_x);
  };
  std::string reason = read_2d_array(t, array, &view, decompressed, scratch, same_size);
  if (!reason.empty()) return "pixel_mask: " + reason;
  // Set even when the mask turns out empty below. decode_image reads it as "the start message
  // covered this channel" and then does not mark pixels at the largest stored value.
  s->mask_channel = channel;
  s->mask.resize(static_cast<std::size_t>(view.rows * view.columns));
  if (!mask_flags(view, s->mask.data())) s->mask.clear();  // nothing masked: no mask
  return std::string();
}

// Builds the new series aside and puts it into the state only at the very end, so a start message
// that fails leaves the previous series current.
std::string decode_start(stream_decoder::state& st, std::uint32_t root) {
  const tree& t = st.tree;
  auto s = std::make_shared<stream_series>();
  std::string reason = required_integer(t, root, "series_id", &s->series_id);
  // Keeps the first reason and ignores later ones. The argument is evaluated before the call, so
  // every reader still runs after a failure; that does no harm, as `s` is then discarded.
  const auto next = [&](std::string r) {
    if (reason.empty()) reason = std::move(r);
  };
  next(optional_text(t, root, "series_unique_id", &s->series_unique_id));
  next(read_size(t, root, "image_size_x", &s->size_x));
  next(read_size(t, root, "image_size_y", &s->size_y));
  // Each side can be within its limit while the product is not. The multiplication is done in 64
  // bits: 50000 x 50000 is 2500000000, more than a 32-bit int holds.
  if (reason.empty() && std::int64_t{s->size_x} * s->size_y > stream_most_pixels) {
    reason = "images of " + std::to_string(s->size_y) + " x " + std::to_string(s->size_x) +
             " are past the limit of " + std::to_string(stream_most_pixels) + " pixels";
  }
  next(optional_text(t, root, "image_dtype", &s->image_dtype));
  if (reason.empty() && !s->image_dtype.empty() && !known_dtype(s->image_dtype)) {
    reason = "unknown image_dtype " + quoted(s->image_dtype);
  }
  next(read_channels(t, root, &s->channels));
  next(optional_number(t, root, "saturation_value", &s->saturation_value));
  next(optional_number(t, root, "beam_center_x", &s->beam_center_x));
  next(optional_number(t, root, "beam_center_y", &s->beam_center_y));
  next(optional_number(t, root, "pixel_size_x", &s->pixel_size_x));
  next(optional_number(t, root, "pixel_size_y", &s->pixel_size_y));
  next(optional_number(t, root, "incident_wavelength", &s->incident_wavelength));
  next(read_translation(t, root, s->detector_translation));
  next(read_omega(t, root, s.get()));
  if (!reason.empty()) return reason;
  // Checked only when the series lists its channels. Without a list, a requested channel that does
  // not exist shows up in decode_image, when the data map lacks it.
  if (!st.options.channel.empty() && !s->channels.empty()) {
    bool listed = false;
    for (const std::string& name : s->channels) listed |= name == st.options.channel;
    if (!listed) return "the series has no channel " + quoted(st.options.channel);
  }
  // Last of the readers, since it relies on the sizes and channels having been accepted.
  reason = read_pixel_mask(t, root, st.options, s.get(), st.decompressed, st.scratch);
  if (!reason.empty()) return reason;
  // Replaces the pointer, not the object: an image or caller still holding the earlier series
  // keeps it alive and unchanged.
  st.series = std::move(s);
  return std::string();
}

// Whether the image belongs to the current series.
bool of_series(const stream_series* s, const stream_image& image) {
  return s && s->series_id == image.series_id && s->series_unique_id == image.series_unique_id;
}

// Passed to read_2d_array as its check, so a mismatch is found before decompression. The element
// type is compared only when the start message gave an image_dtype.
std::string check_against_series(const stream_series& s, const array_view& view) {
  if (view.rows != s.size_y || view.columns != s.size_x) {
    return "an image of " + std::to_string(view.rows) + " x " + std::to_string(view.columns) +
           " pixels, the series' are " + std::to_string(s.size_y) + " x " + std::to_string(s.size_x);
  }
  const std::string type = element_type_name(view.type);
  if (!s.image_dtype.empty() && s.image_dtype != type) {
    return "the typed array holds " + type + ", image_dtype says " + s.image_dtype;
  }
  return std::string();
}

std::string decode_image(stream_decoder::state& st, std::uint32_t root) {
  const tree& t = st.tree;
  stream_image& image = st.image;
  // Clears what the previous message left, including its pixel and mask pointers. An image_id of
  // -1 stands for "not known", so error paths leave a recognisable value.
  image = stream_image();
  image.image_id = -1;
  std::string reason = required_integer(t, root, "series_id", &image.series_id);
  if (reason.empty()) reason = optional_text(t, root, "series_unique_id", &image.series_unique_id);
  if (reason.empty()) reason = required_integer(t, root, "image_id", &image.image_id);
  if (reason.empty() && image.image_id < 0) {
    image.image_id = -1;
    reason = "field \"image_id\" is negative";
  }
  if (!reason.empty()) return reason;
  const std::uint32_t data = t.find(root, "data");
  if (data == no_item) return missing("data");
  // An empty map is refused too, so the fallback to the first key has a channel to find.
  if (t.at(data).kind != item_kind::map || t.at(data).number == 0) {
    return wrong_type("data", "a map of channels");
  }
  // The image shares ownership of its series, so its geometry and mask outlive an end message or a
  // new start. Without a match the image goes on only if the options allow images without a start,
  // and then has no size or type check against a series.
  image.series = of_series(st.series.get(), image) ? st.series : nullptr;
  if (!image.series && !st.options.images_without_start) {
    return "an image of series " + std::to_string(image.series_id) + " before its start message";
  }
  image.channel = chosen_channel(st.options, image.series.get(), t, data);
  const std::uint32_t array = t.find(data, image.channel.c_str());
  if (array == no_item) return "the image has no channel " + quoted(image.channel);
  array_view view;
  const stream_series* series = image.series.get();
  reason = read_2d_array(t, array, &view, st.decompressed, st.scratch, [series](const array_view& v) {
    return series ? check_against_series(*series, v) : std::string();
  });
  if (!reason.empty()) return reason;
  const std::size_t count = static_cast<std::size_t>(view.rows * view.columns);
  // Frames of equal pixel count reuse one buffer, so the next image overwrites the pixels of the
  // last. After fill_image has released the buffer the pointer is null and a new one is allocated.
  // At least one element is requested because malloc(0) may return null, which would look like
  // exhausted memory.
  if (!st.pixels || st.pixel_count != count) {
    // Not zeroed: every value is written below.
    st.pixels.reset(static_cast<int*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(int))));
    st.pixel_count = st.pixels ? count : 0;
    if (!st.pixels) return "out of memory for the pixels";
  }
  const bool series_mask = image.series && !image.series->mask.empty();
  // The largest stored value marks bad pixels only where the start message gave no mask for this
  // channel. If it gave one with nothing flagged, mask_channel matches while the mask is empty: no
  // marking is done and the image has no mask.
  const bool mark_largest = !image.series || image.series->mask_channel != image.channel;
  if (mark_largest) st.mask.resize(count);
  const bool any_marked = widen_pixels(view, st.pixels.get(), mark_largest ? st.mask.data() : nullptr);
  image.slow = static_cast<int>(view.rows);
  image.fast = static_cast<int>(view.columns);
  image.pixels = st.pixels.get();
  // A non-empty series mask comes first, then the marked pixels. Null means nothing is masked, and
  // fill_image then allocates no mask.
  image.mask = series_mask ? image.series->mask.data() : any_marked ? st.mask.data() : nullptr;
  return std::string();
}

// Leaves only the identifiers in the image. The series is dropped only when both identifiers
// match, so a late end message of an earlier series does not remove the one now current.
std::string decode_end(stream_decoder::state& st, std::uint32_t root) {
  stream_image& image = st.image;
  image = stream_image();
  image.image_id = -1;
  std::string reason = required_integer(st.tree, root, "series_id", &image.series_id);
  if (reason.empty()) reason = optional_text(st.tree, root, "series_unique_id", &image.series_unique_id);
  if (!reason.empty()) return reason;
  if (of_series(st.series.get(), image)) st.series.reset();
  return std::string();
}

}  // namespace

// Works without a decoder and never reports a reason: bytes that do not parse, or are not a map,
// give a default label. Each field falls back on its own, so a bad image_id still leaves the type
// and series_id usable.
stream_label read_stream_label(const void* bytes, std::size_t size) {
  stream_label label;
  stream_cbor::tree t;
  if (!t.parse(static_cast<const unsigned char*>(bytes), size)) return label;
  const std::uint32_t root = t.root();
  if (t.at(root).kind != item_kind::map) return label;
  const std::uint32_t type = t.find(root, "type");
  if (type == no_item || !stream_cbor::text_of(t, type, &label.type)) label.type.clear();
  const std::uint32_t series = t.find(root, "series_id");
  if (series == no_item || !stream_cbor::integer_of(t, series, &label.series_id)) label.series_id = -1;
  const std::uint32_t image = t.find(root, "image_id");
  if (image == no_item || !stream_cbor::integer_of(t, image, &label.image_id)) label.image_id = -1;
  return label;
}

stream_decoder::stream_decoder(stream_decoder_options options) : state_(std::make_unique<state>()) {
  state_->options = std::move(options);
}

// Defined here, where the state type is complete, as unique_ptr needs that to delete it.
stream_decoder::~stream_decoder() = default;

// Parses the message, dispatches on its "type" and turns a non-empty reason into
// stream_kind::error. The kind set in a branch counts only if its reader succeeded. image_ready is
// cleared first and set only by a successful image, so fill_image refuses to run after any other
// message.
stream_kind stream_decoder::decode(const void* bytes, std::size_t size) {
  state& st = *state_;
  st.error.clear();
  st.image_ready = false;
  stream_kind kind = stream_kind::error;
  std::string reason;
  if (!st.tree.parse(static_cast<const unsigned char*>(bytes), size)) {
    reason = st.tree.error();
  } else if (st.tree.at(st.tree.root()).kind != item_kind::map) {
    reason = "not a Stream V2 message: not a CBOR map";
  } else {
    const std::uint32_t root = st.tree.root();
    const std::uint32_t type = st.tree.find(root, "type");
    std::string name;
    if (type == no_item) {
      reason = missing("type");
    } else if (!stream_cbor::text_of(st.tree, type, &name)) {
      reason = wrong_type("type", "text");
    } else if (name == "start") {
      reason = decode_start(st, root);
      kind = stream_kind::start;
    } else if (name == "image") {
      reason = decode_image(st, root);
      kind = stream_kind::image;
      st.image_ready = reason.empty();
    } else if (name == "end") {
      reason = decode_end(st, root);
      kind = stream_kind::end;
    } else {
      reason = "unknown message type " + quoted(name);
    }
  }
  if (reason.empty()) return kind;
  st.error = reason;
  return stream_kind::error;
}

// Empty after a successful decode; the next call to decode replaces the text behind this
// reference.
const std::string& stream_decoder::error() const { return state_->error; }

// Null until a start message is decoded or a series adopted, and again after the matching end
// message.
std::shared_ptr<const stream_series> stream_decoder::series() const { return state_->series; }

// Stands in for decoding a start message, for a series obtained elsewhere. Images are still
// matched to it by series_id and series_unique_id; a null pointer leaves the decoder without a
// series.
void stream_decoder::adopt_series(std::shared_ptr<const stream_series> series) {
  state_->series = std::move(series);
}

// Refers to the decoder's own state. Its pixels belong to the decoder until fill_image hands them
// over, after which the pointer is null.
const stream_image& stream_decoder::image() const { return state_->image; }

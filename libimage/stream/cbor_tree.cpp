// One CBOR message read by libcbor's streaming decoder into a tree of items
// that point into the message. The limits keep a hostile message from making
// the tree large or deep: each item costs at least one byte of the message,
// and the item count and the nesting are capped.

#include "cbor_tree.h"

#include <cbor.h>

#include <cstring>

#include "libimage/stream.h"

namespace stream_cbor {
namespace {

// A start message has a few dozen items and an image a dozen; room for
// vendor additions, but not for millions of one-byte items.
constexpr std::size_t most_items = std::size_t{1} << 18;

// The context is the `this` that parse hands to cbor_stream_decode, so the callbacks need no
// global state.
tree& of(void* context) { return *static_cast<tree*>(context); }

void add_number(void* context, item_kind kind, std::uint64_t value) {
  item v;
  v.kind = kind;
  v.number = value;
  of(context).add(v);
}
void add_real(void* context, double value) {
  item v;
  v.kind = item_kind::real;
  v.real = value;
  of(context).add(v);
}
void add_string(void* context, item_kind kind, cbor_data data, std::size_t length) {
  item v;
  v.kind = kind;
  v.data = data;
  v.length = length;
  of(context).add(v);
}
void add_simple(void* context, item_kind kind, std::uint64_t value = 0) {
  add_number(context, kind, value);
}
// For a tag, count carries the tag's own number, not a number of children; tree::open sets the one
// expected child itself.
void open_container(void* context, item_kind kind, std::uint64_t count, bool definite) {
  item v;
  v.kind = kind;
  v.number = count;
  of(context).open(v, definite);
}

cbor_callbacks make_callbacks() {
  cbor_callbacks c = cbor_empty_callbacks;
  c.uint8 = [](void* x, std::uint8_t v) { add_number(x, item_kind::unsigned_int, v); };
  c.uint16 = [](void* x, std::uint16_t v) { add_number(x, item_kind::unsigned_int, v); };
  c.uint32 = [](void* x, std::uint32_t v) { add_number(x, item_kind::unsigned_int, v); };
  c.uint64 = [](void* x, std::uint64_t v) { add_number(x, item_kind::unsigned_int, v); };
  c.negint8 = [](void* x, std::uint8_t v) { add_number(x, item_kind::negative_int, v); };
  c.negint16 = [](void* x, std::uint16_t v) { add_number(x, item_kind::negative_int, v); };
  c.negint32 = [](void* x, std::uint32_t v) { add_number(x, item_kind::negative_int, v); };
  c.negint64 = [](void* x, std::uint64_t v) { add_number(x, item_kind::negative_int, v); };
  c.byte_string = [](void* x, cbor_data d, std::size_t n) { add_string(x, item_kind::bytes, d, n); };
  c.string = [](void* x, cbor_data d, std::size_t n) { add_string(x, item_kind::text, d, n); };
  // An item has one data pointer and one length, so a string sent in chunks cannot be recorded
  // without copying; it is refused at its start.
  c.byte_string_start = [](void* x) { of(x).fail("indefinite-length byte strings are not supported"); };
  c.string_start = [](void* x) { of(x).fail("indefinite-length text strings are not supported"); };
  c.array_start = [](void* x, std::size_t n) { open_container(x, item_kind::array, n, true); };
  c.indef_array_start = [](void* x) { open_container(x, item_kind::array, 0, false); };
  c.map_start = [](void* x, std::size_t n) { open_container(x, item_kind::map, n, true); };
  c.indef_map_start = [](void* x) { open_container(x, item_kind::map, 0, false); };
  c.tag = [](void* x, std::uint64_t t) { open_container(x, item_kind::tag, t, true); };
  c.float2 = [](void* x, float v) { add_real(x, v); };
  c.float4 = [](void* x, float v) { add_real(x, v); };
  c.float8 = [](void* x, double v) { add_real(x, v); };
  c.boolean = [](void* x, bool v) { add_simple(x, item_kind::boolean, v ? 1 : 0); };
  c.null = [](void* x) { add_simple(x, item_kind::null); };
  c.undefined = [](void* x) { add_simple(x, item_kind::undefined); };
  c.indef_break = [](void* x) { of(x).close_indefinite(); };
  return c;
}

const cbor_callbacks callbacks = make_callbacks();

}  // namespace

// Each round decodes one item header, or one whole scalar or string, and the callbacks extend the
// tree. The loop ends when the root item is complete or something fails. Clearing the vectors
// keeps their capacity for the next message. The items point into `bytes`, so that memory must
// outlive every use of the tree.
bool tree::parse(const unsigned char* bytes, std::size_t size) {
  items_.clear();
  open_.clear();
  error_.clear();
  failed_ = false;
  root_done_ = false;
  std::size_t offset = 0;
  while (!failed_ && !root_done_) {
    if (offset == size) {
      fail(size == 0 ? "not CBOR: empty message" : "truncated CBOR: the message ends inside an item");
      break;
    }
    // A callback can call fail() while the decoder still reports success, which is why the loop
    // condition tests failed_ as well as the status here.
    const cbor_decoder_result r = cbor_stream_decode(bytes + offset, size - offset, &callbacks, this);
    if (r.status == CBOR_DECODER_NEDATA) {
      fail("truncated CBOR: the message ends inside an item");
    } else if (r.status != CBOR_DECODER_FINISHED || r.read == 0) {
      error_ = "not CBOR: malformed item at byte " + std::to_string(offset);
      failed_ = true;
    } else {
      offset += r.read;
    }
  }
  if (!failed_ && offset != size) fail("not CBOR: bytes follow the message's end");
  return !failed_;
}

// The first reason wins: later failures, often consequences of the first, do not overwrite it.
void tree::fail(const char* reason) {
  if (failed_) return;
  failed_ = true;
  error_ = reason;
}

// Stores the item and links it under the innermost open container, or as the root at index 0 when
// none is open. It returns no_item on failure, and callers must then leave the open stack alone.
std::uint32_t tree::append(const item& value) {
  if (failed_) return no_item;
  if (root_done_) {
    fail("not CBOR: bytes follow the message's end");
    return no_item;
  }
  // The cap also keeps every index well below no_item, so a real index cannot be mistaken for the
  // marker.
  if (items_.size() >= most_items) {
    fail("too many items in the message");
    return no_item;
  }
  const auto index = static_cast<std::uint32_t>(items_.size());
  items_.push_back(value);
  if (open_.empty()) return index;  // the root
  open_container& parent = open_.back();
  // Children form a singly linked list. Remembering last_child makes appending constant time, with
  // no walk along the siblings.
  if (parent.last_child == no_item) {
    items_[parent.index].first_child = index;
  } else {
    items_[parent.last_child].next_sibling = index;
  }
  parent.last_child = index;
  if (parent.definite) {
    --parent.remaining;
  } else {
    // An indefinite container starts at 0 and counts its children as they arrive. For a map this
    // counts keys and values separately, which the parity test in close_indefinite relies on.
    ++items_[parent.index].number;
  }
  return index;
}

// Completing one item can complete its parents too: in [[1]] the 1 finishes the inner array, which
// was the last child of the outer one, so both are popped. An indefinite container stops the
// cascade, since it waits for its break. An empty stack means the root is complete.
void tree::close_finished() {
  while (!open_.empty() && open_.back().definite && open_.back().remaining == 0) open_.pop_back();
  if (open_.empty()) root_done_ = true;
}

void tree::add(const item& value) {
  if (append(value) == no_item) return;
  close_finished();
}

void tree::open(const item& value, bool definite) {
  // Works out how many children must follow: a map of 3 entries needs 6 items, a tag exactly 1, an
  // array its own count. The bound before the doubling prevents wraparound, which could make a
  // huge map look small or empty.
  std::uint64_t remaining = value.number;
  if (value.kind == item_kind::map) {
    if (remaining > UINT64_MAX / 2) return fail("a map declares more entries than a message holds");
    remaining *= 2;
  } else if (value.kind == item_kind::tag) {
    remaining = 1;
  }
  // append must run before the push, because it takes the top of open_ as the parent; otherwise
  // the container would become its own child.
  const std::uint32_t index = append(value);
  if (index == no_item) return;
  if (open_.size() >= static_cast<std::size_t>(stream_deepest_nesting)) {
    return fail("nested too deep: more than 16 levels of arrays, maps and tags");
  }
  open_.push_back({index, remaining, definite, no_item});
  // A definite container with no entries gets no later event to close it, so it is closed here at
  // once.
  close_finished();
}

void tree::close_indefinite() {
  if (failed_) return;
  // A break is also refused while a definite container or a tag still waits for a child, even if
  // an indefinite container lies further out.
  if (open_.empty() || open_.back().definite) return fail("not CBOR: a break outside an indefinite item");
  const item& closed = items_[open_.back().index];
  if (closed.kind == item_kind::map && closed.number % 2 != 0) {
    return fail("not CBOR: a map with a key and no value");
  }
  open_.pop_back();
  close_finished();
}

// Steps through the children two at a time, so a text value equal to the key cannot match. Keys of
// other kinds are passed over, and with duplicate keys the first one wins.
std::uint32_t tree::find(std::uint32_t map, const char* key) const {
  if (map == no_item || items_[map].kind != item_kind::map) return no_item;
  for (std::uint32_t k = items_[map].first_child; k != no_item;) {
    const std::uint32_t value = items_[k].next_sibling;
    if (value == no_item) return no_item;
    if (is_text(*this, k, key)) return value;
    k = items_[value].next_sibling;
  }
  return no_item;
}

// Walks the sibling list, so the cost grows with n. Passing no_item, or an item without children,
// gives no_item, which lets lookups be chained before the result is checked.
std::uint32_t tree::child(std::uint32_t container, std::size_t n) const {
  if (container == no_item) return no_item;
  std::uint32_t k = items_[container].first_child;
  for (; k != no_item && n > 0; --n) k = items_[k].next_sibling;
  return k;
}

bool text_of(const tree& t, std::uint32_t index, std::string* text) {
  if (index == no_item || t.at(index).kind != item_kind::text) return false;
  text->assign(reinterpret_cast<const char*>(t.at(index).data), t.at(index).length);
  return true;
}

bool is_text(const tree& t, std::uint32_t index, const char* text) {
  if (index == no_item) return false;
  const item& i = t.at(index);
  const std::size_t n = std::strlen(text);
  // The lengths are compared first, so memcmp stays inside the message's bytes and a mere prefix
  // does not match.
  return i.kind == item_kind::text && i.length == n && std::memcmp(i.data, text, n) == 0;
}

bool integer_of(const tree& t, std::uint32_t index, std::int64_t* value) {
  if (index == no_item) return false;
  const item& i = t.at(index);
  // One bound serves both signs: the largest number allowed, INT64_MAX, becomes -1 - INT64_MAX =
  // INT64_MIN when negative. A stored 4 of kind negative_int gives -5.
  if (i.number > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (i.kind == item_kind::unsigned_int) {
    *value = static_cast<std::int64_t>(i.number);
    return true;
  }
  if (i.kind == item_kind::negative_int) {
    *value = -1 - static_cast<std::int64_t>(i.number);
    return true;
  }
  return false;
}

// Accepts the whole 64-bit integer range, unlike integer_of, but integers beyond 2^53 may be
// rounded to the nearest double.
bool number_of(const tree& t, std::uint32_t index, double* value) {
  if (index == no_item) return false;
  const item& i = t.at(index);
  if (i.kind == item_kind::real) {
    *value = i.real;
    return true;
  }
  if (i.kind == item_kind::unsigned_int) {
    *value = static_cast<double>(i.number);
    return true;
  }
  if (i.kind == item_kind::negative_int) {
    *value = -1.0 - static_cast<double>(i.number);
    return true;
  }
  return false;
}

}  // namespace stream_cbor

#ifndef LIBIMAGE_STREAM_CBOR_TREE_H_
#define LIBIMAGE_STREAM_CBOR_TREE_H_

// One CBOR message as a tree of items that point into the message's own
// bytes: libcbor's streaming decoder reads the items, this tree records
// them. Nothing is copied (a frame's pixels stay where the message holds
// them) and the item list is reused from message to message, so decoding a
// frame allocates nothing once the first one has been seen.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stream_cbor {

enum class item_kind { unsigned_int, negative_int, bytes, text, array, map, tag, real, boolean, null, undefined };

constexpr std::uint32_t no_item = UINT32_MAX;

struct item {
  item_kind kind = item_kind::null;
  std::uint64_t number = 0;  // value; -1-value for negative_int; the tag; entries of a container
  double real = 0.0;
  const unsigned char* data = nullptr;  // bytes and text
  std::size_t length = 0;
  std::uint32_t first_child = no_item;  // a map's children alternate key and value
  std::uint32_t next_sibling = no_item;
};

class tree {
 public:
  // Reads one message; false with the reason in error() when it is not one
  // complete CBOR item within the limits.
  bool parse(const unsigned char* bytes, std::size_t size);
  const std::string& error() const { return error_; }
  const item& at(std::uint32_t index) const { return items_[index]; }
  std::uint32_t root() const { return 0; }

  // The value of `key` in map `map`, or no_item.
  std::uint32_t find(std::uint32_t map, const char* key) const;
  // The n-th child (0-based) of a container, or no_item.
  std::uint32_t child(std::uint32_t container, std::size_t n) const;

  // Callbacks of the streaming decoder.
  void add(const item& value);
  void open(const item& value, bool definite);
  void close_indefinite();
  void fail(const char* reason);

 private:
  struct open_container {
    std::uint32_t index;
    std::uint64_t remaining;  // items still to come (a map counts keys and values)
    bool definite;
    std::uint32_t last_child;
  };
  std::uint32_t append(const item& value);
  void close_finished();

  std::vector<item> items_;
  std::vector<open_container> open_;
  std::string error_;
  bool failed_ = false;
  bool root_done_ = false;
};

// Helpers that read one item, false when it is not of the kind asked.
bool text_of(const tree& t, std::uint32_t index, std::string* text);
bool is_text(const tree& t, std::uint32_t index, const char* text);
bool integer_of(const tree& t, std::uint32_t index, std::int64_t* value);
bool number_of(const tree& t, std::uint32_t index, double* value);  // integer or float

}  // namespace stream_cbor

#endif  // LIBIMAGE_STREAM_CBOR_TREE_H_

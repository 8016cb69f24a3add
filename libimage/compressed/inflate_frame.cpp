// Inflating compressed frames through zlib and libbz2, with a cap on the
// inflated length that the frame's own header sets once it is inflated.

#include "inflate_frame.h"

#include <bzlib.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "frame_extent.h"
#include "reader_file.h"

namespace libimage {

compression compression_of(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length > 3 && strcasecmp(path + length - 3, ".gz") == 0) return compression::gzip;
  if (length > 4 && strcasecmp(path + length - 4, ".bz2") == 0) return compression::bzip2;
  return compression::none;
}

namespace {

// Largest output step handed to a library at once (their counters are 32-bit).
constexpr std::size_t largest_step = std::size_t{1} << 30;

// The inflated bytes so far and the room for the next ones. The cap starts
// at inflate_limit and narrows to the header's bound once the head is in.
class frame_buffer {
 public:
  frame_buffer(img_object* img, std::vector<unsigned char>* bytes) : img_(img), bytes_(bytes) {
    bytes_->clear();
  }

  // Room for more inflated bytes; null, with the reason recorded, when the
  // frame may not grow any more.
  unsigned char* room(std::size_t* size) {
    if (filled_ == bytes_->size() && !grow()) return nullptr;
    *size = std::min(bytes_->size() - filled_, largest_step);
    return bytes_->data() + filled_;
  }
  void produced(std::size_t count) { filled_ += count; }
  std::size_t filled() const { return filled_; }
  void finish() { bytes_->resize(filled_); }
  int status() const { return status_; }

 private:
  bool grow() {
    if (!head_judged_ && filled_ >= frame_head_bytes) {
      head_judged_ = true;
      cap_ = std::min(frame_bound(bytes_->data(), filled_), inflate_limit);
      if (cap_ == 0) return refuse(img_fail(img_, IMG_FORMAT_ERROR, "not a known image format"));
      if (cap_ < inflate_limit) bytes_->reserve(cap_ + 1);
    }
    if (filled_ > cap_ && cap_ == inflate_limit) {
      return refuse(img_fail(img_, IMG_FORMAT_ERROR, "too large: inflates past %zu bytes", cap_));
    }
    if (filled_ > cap_) {
      return refuse(img_fail(img_, IMG_FORMAT_ERROR,
                             "corrupt: inflates past %zu bytes, more than its header says the frame holds",
                             cap_));
    }
    // Up to the head first, then doubling, never beyond one byte past the cap.
    const std::size_t wanted = std::max(filled_ * 2, frame_head_bytes);
    bytes_->resize(std::min(wanted, head_judged_ ? cap_ + 1 : frame_head_bytes));
    return true;
  }

  bool refuse(int status) {
    status_ = status;
    return false;
  }

  img_object* img_;
  std::vector<unsigned char>* bytes_;
  std::size_t filled_ = 0;
  std::size_t cap_ = inflate_limit;
  bool head_judged_ = false;
  int status_ = IMG_OK;
};

// How one step of a decompressing library ended.
enum class step_end { going_on, part_end, out_of_memory, corrupt };

struct step_result {
  step_end end;
  std::size_t input_left;  // bytes of the input it did not take
  std::size_t room_left;   // bytes of the room it did not fill
};

// zlib over gzip members, their header and trailer checked.
class gzip_decoder {
 public:
  static constexpr const char* name = "gzip";
  static constexpr const char* part = "member";

  // 16 + window bits: gzip members only.
  gzip_decoder() : ready_(inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK) {}
  ~gzip_decoder() {
    if (ready_) inflateEnd(&stream_);
  }
  gzip_decoder(const gzip_decoder&) = delete;
  gzip_decoder& operator=(const gzip_decoder&) = delete;

  bool ready() const { return ready_; }

  step_result step(const unsigned char* input, std::size_t input_size, unsigned char* room,
                   std::size_t room_size) {
    stream_.next_in = const_cast<unsigned char*>(input);
    stream_.avail_in = static_cast<uInt>(input_size);
    stream_.next_out = room;
    stream_.avail_out = static_cast<uInt>(room_size);
    const int result = inflate(&stream_, Z_NO_FLUSH);
    return {end_of(result), stream_.avail_in, stream_.avail_out};
  }

  // Ready for the next member (a reset of a working state cannot fail).
  bool next_part() {
    inflateReset(&stream_);
    return true;
  }

  const char* reason() const { return stream_.msg ? stream_.msg : "invalid"; }

 private:
  static step_end end_of(int result) {
    if (result == Z_STREAM_END) return step_end::part_end;
    if (result == Z_MEM_ERROR) return step_end::out_of_memory;
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
      return step_end::corrupt;
    }
    return step_end::going_on;
  }

  z_stream stream_{};
  bool ready_;
};

// libbz2 over bzip2 streams, one stream per state.
class bzip2_decoder {
 public:
  static constexpr const char* name = "bzip2";
  static constexpr const char* part = "stream";

  bzip2_decoder() : ready_(BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK) {}
  ~bzip2_decoder() {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  bzip2_decoder(const bzip2_decoder&) = delete;
  bzip2_decoder& operator=(const bzip2_decoder&) = delete;

  bool ready() const { return ready_; }

  step_result step(const unsigned char* input, std::size_t input_size, unsigned char* room,
                   std::size_t room_size) {
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(input));
    stream_.avail_in = static_cast<unsigned int>(input_size);
    stream_.next_out = reinterpret_cast<char*>(room);
    stream_.avail_out = static_cast<unsigned int>(room_size);
    result_ = BZ2_bzDecompress(&stream_);
    return {end_of(result_), stream_.avail_in, stream_.avail_out};
  }

  // A fresh state for the next stream; false when it cannot be had.
  bool next_part() {
    BZ2_bzDecompressEnd(&stream_);
    stream_ = bz_stream{};
    ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return ready_;
  }

  const char* reason() const {
    switch (result_) {
      case BZ_DATA_ERROR_MAGIC: return "not bzip2 data (BZ_DATA_ERROR_MAGIC)";
      case BZ_DATA_ERROR: return "data integrity error (BZ_DATA_ERROR)";
      default: return "invalid (BZ_PARAM_ERROR)";
    }
  }

 private:
  static step_end end_of(int result) {
    if (result == BZ_STREAM_END) return step_end::part_end;
    if (result == BZ_MEM_ERROR) return step_end::out_of_memory;
    if (result != BZ_OK) return step_end::corrupt;
    return step_end::going_on;
  }

  bz_stream stream_{};
  bool ready_;
  int result_ = BZ_OK;
};

// Inflates `packed` into `frame` part after part (gzip members, bzip2
// streams) in steps the libraries' 32-bit counters can hold.
template <typename Decoder>
int inflate_parts(img_object* img, const unsigned char* packed, std::size_t size,
                  frame_buffer& frame) {
  Decoder decoder;
  if (!decoder.ready()) return out_of_memory(img);
  std::size_t consumed = 0;
  for (;;) {
    std::size_t room_size = 0;
    unsigned char* room = frame.room(&room_size);
    if (!room) return frame.status();
    const std::size_t input = std::min(size - consumed, largest_step);
    const step_result step = decoder.step(packed + consumed, input, room, room_size);
    consumed += input - step.input_left;
    frame.produced(room_size - step.room_left);
    switch (step.end) {
      case step_end::part_end:
        if (consumed == size) return IMG_OK;
        if (!decoder.next_part()) return out_of_memory(img);
        continue;
      case step_end::out_of_memory:
        return out_of_memory(img);
      case step_end::corrupt:
        return img_fail(img, IMG_FORMAT_ERROR, "corrupt: %s data: %s", Decoder::name,
                        decoder.reason());
      case step_end::going_on:
        break;
    }
    if (consumed == size && step.room_left > 0) {
      return img_fail(img, IMG_FILE_SHORT,
                      "truncated: the %s data end inside a %s, after %zu inflated bytes",
                      Decoder::name, Decoder::part, frame.filled());
    }
  }
}

}  // namespace

int inflate_frame(img_object* img, const unsigned char* packed, std::size_t size,
                  compression kind, std::vector<unsigned char>* frame) {
  try {
    frame_buffer buffer(img, frame);
    const int status = kind == compression::bzip2
                           ? inflate_parts<bzip2_decoder>(img, packed, size, buffer)
                           : inflate_parts<gzip_decoder>(img, packed, size, buffer);
    if (status == IMG_OK) buffer.finish();
    return status;
  } catch (const std::bad_alloc&) {
    return out_of_memory(img);
  }
}

}  // namespace libimage

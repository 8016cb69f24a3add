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

int inflate_gzip(img_object* img, const unsigned char* packed, std::size_t size,
                 frame_buffer& frame) {
  z_stream stream{};
  // 16 + window bits: gzip members only, their header and trailer checked.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return out_of_memory(img);
  std::size_t consumed = 0;
  int status = IMG_OK;
  for (;;) {
    std::size_t room_size = 0;
    unsigned char* room = frame.room(&room_size);
    if (!room) {
      status = frame.status();
      break;
    }
    const std::size_t input = std::min(size - consumed, largest_step);
    stream.next_in = const_cast<unsigned char*>(packed + consumed);
    stream.avail_in = static_cast<uInt>(input);
    stream.next_out = room;
    stream.avail_out = static_cast<uInt>(room_size);
    const int result = inflate(&stream, Z_NO_FLUSH);
    consumed += input - stream.avail_in;
    frame.produced(room_size - stream.avail_out);
    if (result == Z_STREAM_END) {
      if (consumed == size) break;
      inflateReset(&stream);  // the next member
      continue;
    }
    if (result == Z_MEM_ERROR) {
      status = out_of_memory(img);
      break;
    }
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
      status = img_fail(img, IMG_FORMAT_ERROR, "corrupt: gzip data: %s",
                        stream.msg ? stream.msg : "invalid");
      break;
    }
    if (consumed == size && stream.avail_out > 0) {
      status = img_fail(img, IMG_FILE_SHORT,
                        "truncated: the gzip data end inside a member, after %zu inflated bytes",
                        frame.filled());
      break;
    }
  }
  inflateEnd(&stream);
  return status;
}

const char* bzip2_reason(int result) {
  switch (result) {
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data (BZ_DATA_ERROR_MAGIC)";
    case BZ_DATA_ERROR: return "data integrity error (BZ_DATA_ERROR)";
    default: return "invalid (BZ_PARAM_ERROR)";
  }
}

int inflate_bzip2(img_object* img, const unsigned char* packed, std::size_t size,
                  frame_buffer& frame) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return out_of_memory(img);
  std::size_t consumed = 0;
  int status = IMG_OK;
  for (;;) {
    std::size_t room_size = 0;
    unsigned char* room = frame.room(&room_size);
    if (!room) {
      status = frame.status();
      break;
    }
    const std::size_t input = std::min(size - consumed, largest_step);
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(packed + consumed));
    stream.avail_in = static_cast<unsigned int>(input);
    stream.next_out = reinterpret_cast<char*>(room);
    stream.avail_out = static_cast<unsigned int>(room_size);
    const int result = BZ2_bzDecompress(&stream);
    consumed += input - stream.avail_in;
    frame.produced(room_size - stream.avail_out);
    if (result == BZ_STREAM_END) {
      if (consumed == size) break;
      // The next stream: libbz2 inflates one stream per state.
      BZ2_bzDecompressEnd(&stream);
      stream = bz_stream{};
      if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return out_of_memory(img);
      continue;
    }
    if (result == BZ_MEM_ERROR) {
      status = out_of_memory(img);
      break;
    }
    if (result != BZ_OK) {
      status = img_fail(img, IMG_FORMAT_ERROR, "corrupt: bzip2 data: %s", bzip2_reason(result));
      break;
    }
    if (consumed == size && stream.avail_out > 0) {
      status = img_fail(img, IMG_FILE_SHORT,
                        "truncated: the bzip2 data end inside a stream, after %zu inflated bytes",
                        frame.filled());
      break;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  return status;
}

}  // namespace

int inflate_frame(img_object* img, const unsigned char* packed, std::size_t size,
                  compression kind, std::vector<unsigned char>* frame) {
  try {
    frame_buffer buffer(img, frame);
    const int status = kind == compression::bzip2 ? inflate_bzip2(img, packed, size, buffer)
                                                  : inflate_gzip(img, packed, size, buffer);
    if (status == IMG_OK) buffer.finish();
    return status;
  } catch (const std::bad_alloc&) {
    return out_of_memory(img);
  }
}

}  // namespace libimage

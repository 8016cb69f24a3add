#ifndef TAVRIK_WHOLE_FILE_H_
#define TAVRIK_WHOLE_FILE_H_

// A file written whole or not at all: the bytes go to a temporary file in
// the destination's folder (".NAME.PID-N.tmp", created exclusively with the
// usual mode, so that the final file has the permissions a plain create
// gives), which is renamed into place once every write and the close
// succeeded. On any failure, or when the object goes before commit(), the
// temporary file is removed and the final name is left as it was. An
// existing file that this process may not write is not replaced; a symbolic
// link stays a link (the file it names is replaced); a device or a pipe
// (/dev/null, a FIFO) is written directly.

#include <cstddef>
#include <string>

class whole_file {
 public:
  // Creates the temporary file; ok() tells whether that worked.
  explicit whole_file(std::string final_path);
  ~whole_file();
  whole_file(const whole_file&) = delete;
  whole_file& operator=(const whole_file&) = delete;

  bool ok() const { return error_ == 0; }
  // errno of the first failure, 0 while none.
  int error() const { return error_; }
  // Where the bytes go until commit() (the final path when written directly).
  const std::string& temp_path() const { return temp_path_; }

  // Appends bytes; false (error() set) once anything failed.
  bool write(const void* data, std::size_t size);
  bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
  // Hands the open descriptor over, for a writer that wants its own stream
  // on it (fdopen); the caller closes it and calls commit(closed_well).
  int release_fd();
  // Closes (unless released) and renames into place; true when the file is
  // there whole. `written_well` false: an outside writer failed.
  bool commit(bool written_well = true);
  // For a writer that opens the file by its path: the temporary file is
  // closed first and the writer rewrites it from the start.
  void close_for_path_writer();
  // Records a failure that came from elsewhere (errno value).
  void fail(int error_number);

 private:
  void discard();

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  int slot_ = -1;
  int error_ = 0;
  bool done_ = false;
  bool direct_ = false;  // written under its own name: not a regular file
};

// Writes `bytes` as the whole file `path`; false with errno's text in
// `reason` when it cannot.
bool write_whole_file(const std::string& path, const std::string& bytes, std::string& reason);

#endif  // TAVRIK_WHOLE_FILE_H_

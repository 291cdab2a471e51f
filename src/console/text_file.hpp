#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quiblton::console {

// The bytes one read of the file asks for: large enough that the system
// calls cost nothing next to the copy. Also the size of a region the threads
// read apart.
inline constexpr std::size_t kReadSize = std::size_t{256} * 1024;

// The file being counted, opened read-only and read in large blocks through
// one page-aligned buffer that is allocated once. A failing size query or
// close ends the program through the failure report; a failing read is the
// count's to report, where a reading in file order meets it.
class TextFile {
 public:
  // Throws bad_alloc when its buffer cannot be had.
  TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  // False when the name cannot be opened as a text file for reading, a
  // directory included. The name is handed to the file system whole.
  bool open(const std::string& name);

  // The size in bytes, from the open descriptor; the position does not move.
  std::int64_t size();

  // Whether the size query found a regular file, which may be read in regions
  // at their offsets (a FIFO or a device only in order).
  bool regular() const { return regular_; }

  // One read of up to into.size() bytes at `offset`, for the threads that
  // read regions at once; the position does not move. The bytes read (0 at
  // the physical end; fewer than asked may come anywhere), or -errno: no
  // failure report here, since a failure counts only where a reading in file
  // order would have met it.
  std::int64_t read_at(std::span<std::uint8_t> into, std::int64_t offset) const;

  // A block of the file as read: empty at the physical end. `error` is the
  // system's code of a failed read (errno; GetLastError on Windows), 0 if
  // none.
  struct Block {
    std::span<const std::uint8_t> bytes;
    int error = 0;
  };

  // The next block of the file, from where the last one ended.
  Block read();

  void close();

 private:
  std::uint8_t* buffer_;     // allocated once, for the whole run
  std::intptr_t file_ = -1;  // a descriptor, or a Windows handle
  bool regular_ = false;
};

}  // namespace quiblton::console

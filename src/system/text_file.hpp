#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "native.hpp"  // NativeFile: posix/ or windows/, as CMake chose
#include "system/failure.hpp"

namespace quiblton::system {

// The bytes one read of the file asks for: large enough that the system
// calls cost nothing next to the copy. Also the size of a region the threads
// read apart.
inline constexpr std::size_t kReadSize = std::size_t{256} * 1024;

// The file being counted, opened read-only and read in large blocks through
// one page-aligned buffer that is allocated once. Every operation gives the
// system's code of its failure (0: none) and reports nothing itself: which
// failure ends the program, and where it is reported, is the caller's.
class TextFile {
 public:
  // Its buffer is asked for as operator new asks for memory: the new handler,
  // or bad_alloc, when it cannot be had.
  TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  // False when the name cannot be opened as a text file for reading, a
  // directory included. The name is handed to the file system whole.
  bool open(const std::string& name);

  // The size in bytes, from the open descriptor; the position does not move.
  struct Size {
    std::int64_t bytes = 0;
    SystemCode error = 0;
  };
  Size size();

  // Whether the size query found a regular file, which may be read in regions
  // at their offsets (a FIFO or a device only in order).
  bool regular() const { return regular_; }

  // Bytes of the file as read: empty at the physical end or on a failure.
  struct Block {
    std::span<const std::uint8_t> bytes;
    SystemCode error = 0;
  };

  // The next block of the file, from where the last one ended, in the buffer.
  Block read();

  // One read of up to into.size() bytes at `offset` into `into`, for the
  // threads that read regions at once; the position does not move. Fewer
  // bytes than asked may come anywhere.
  Block read_at(std::span<std::uint8_t> into, std::int64_t offset) const;

  // Closed either way; a second close does nothing.
  SystemCode close();

 private:
  std::uint8_t* buffer_;  // allocated once, for the whole run
  NativeFile file_ = kNoFile;
  bool regular_ = false;
  bool reads_wait_ = false;  // a read at once found that the medium makes it wait
};

}  // namespace quiblton::system

#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quiblton::console {

// The file being counted, opened read-only and read in large blocks through
// one page-aligned buffer that is allocated once. Every failing operation
// (but the open) ends the program through the failure report.
class TextFile {
 public:
  TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  // False when the name cannot be opened as a text file for reading, a
  // directory included. The name is handed to the file system whole.
  bool open(const std::string& name);

  // The size in bytes, from the open descriptor; the position does not move.
  std::int64_t size();

  // The next block of the file; empty at the physical end. The first read
  // and every later one report a failure at their own location.
  std::span<const std::uint8_t> read();

  void close();

 private:
  std::uint8_t* buffer_;     // allocated once, for the whole run
  std::intptr_t file_ = -1;  // a descriptor, or a Windows handle
  bool first_read_ = true;
};

}  // namespace quiblton::console

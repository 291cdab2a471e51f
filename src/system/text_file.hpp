#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "system/failure.hpp"
#include "system/native.hpp"  // NativeFile

namespace quiblton::system {

// The bytes one read of the file asks for: large enough that the system
// calls cost nothing next to the copy. Also the size of a region the threads
// read apart.
inline constexpr std::size_t kReadSize = std::size_t{256} * 1024;

// What a read around the page cache must be aligned to, in the file and in
// memory, for every device of 4 KiB logical blocks or less; a file system
// that wants more refuses the read, and the count goes on through the cache.
inline constexpr std::size_t kDirectAlignment = 4096;

// The file being counted, opened read-only and read kReadSize bytes at a
// time through one page-aligned buffer that is allocated once. Every operation gives the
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

  // What one read of the file gave: its bytes, none at the physical end or
  // on a failure.
  struct Read {
    std::span<const std::uint8_t> bytes;
    SystemCode error = 0;
  };

  // The next read of the file, from where the last one ended, in the buffer.
  Read read();

  // One read of up to into.size() bytes at `offset` into `into`, for the
  // threads that read regions at once; the position does not move. Fewer
  // bytes than asked may come anywhere.
  Read read_at(std::span<std::uint8_t> into, std::int64_t offset) const;

  // For the threads that read a regular file in regions through the page
  // cache: tells its readahead that the regions are read in order, which on
  // Linux doubles how far ahead it reads (one reader of many that outruns it
  // reads the rest of its stretch in small pages, at half the speed).
  void will_read_in_order() const;

  // A second descriptor of the file, which reads around the page cache,
  // straight from the device into memory (O_DIRECT), for a file too big to
  // stay in the cache, and a way to ask what the cache holds of it. False
  // where the file system refuses the descriptor, where the kernel does not
  // say what the cache holds (to a reader who neither owns nor may write the
  // file, on newer kernels), and on Windows, which reads through the cache.
  bool open_direct();

  // How many pages of [offset, offset + length) the page cache holds, after
  // open_direct(): from cachestat (Linux 6.5), or from mincore on a mapping
  // of the file on older kernels. -1 where it cannot tell.
  std::int64_t cached_pages(std::int64_t offset, std::int64_t length) const;

  // One read around the page cache at `offset`, through the descriptor of
  // open_direct(): `offset`, into.data() and into.size() multiples of
  // kDirectAlignment. EINVAL where the file system refuses it. The bytes of
  // the file, as read_at() gives them.
  Read read_direct_at(std::span<std::uint8_t> into, std::int64_t offset) const;

  // Closed either way, with the descriptor of open_direct(); a second close
  // does nothing.
  SystemCode close();

 private:
  void unmap();

  std::uint8_t* buffer_;  // allocated once, for the whole run
  NativeFile file_ = kNoFile;
  NativeFile direct_ = kNoFile;  // open_direct()'s, only ever read
  // Where the kernel has no cachestat: the file mapped, never touched, for
  // mincore to tell which of its pages are in the cache.
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  bool regular_ = false;
  bool reads_wait_ = false;  // a read at once found that the medium makes it wait
};

}  // namespace quiblton::system

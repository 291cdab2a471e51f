#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "console/text_file.hpp"

namespace quiblton::run {

// Threads that read a regular file in regions, handed out in order, each into
// a page-aligned buffer of its own, with pread: a file cut short is a short
// read. The main thread takes the regions back in file order through a window
// of fixed size, so memory stays fixed whatever the size of the file. The
// threads block every signal and stop at a flag; they are joined by stop(),
// by the destructor and, should the program end by exit() meanwhile (the
// break key), before it ends.
class RegionReader {
 public:
  // One region as read. `length` below the region size: the physical end.
  struct Region {
    std::int64_t index = -1;
    std::int64_t length = 0;
    int error = 0;  // errno of a failed read, 0 if none
    std::span<const std::uint8_t> bytes;
  };

  RegionReader(const console::TextFile& file, int threads, std::size_t region_size);
  RegionReader(const RegionReader&) = delete;
  RegionReader& operator=(const RegionReader&) = delete;
  ~RegionReader();

  // Threads that could be started (0: none, count in order instead).
  int threads() const { return static_cast<int>(threads_.size()); }

  // The next region in file order, or null when it is not read after
  // waiting `timeout_ms`. Its bytes stay until release().
  const Region* next(int timeout_ms);
  // The main thread is done with the region next() gave.
  void release();

  // Stops and joins the threads; no region is read after it returns.
  void stop();

 private:
  struct Slot {
    Region region;
    bool ready = false;
    std::uint8_t* buffer = nullptr;
  };

  void work();
  static void stop_active();

  const console::TextFile& file_;
  const std::size_t region_size_;
  std::mutex mutex_;
  std::condition_variable work_wanted_;
  std::condition_variable region_read_;
  std::vector<Slot> window_;
  std::vector<std::uint8_t*> free_buffers_;
  std::vector<std::unique_ptr<std::uint8_t, void (*)(void*)>> buffers_;
  std::int64_t next_to_read_ = 0;
  std::int64_t next_to_take_ = 0;
  std::int64_t end_ = INT64_MAX;  // no region from here on is needed
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quiblton::run

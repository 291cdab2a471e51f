#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "console/text_file.hpp"
#include "counting/kernel.hpp"
#include "counting/region.hpp"

namespace quiblton::run {

// Threads that read a regular file in regions, handed out in order, each into
// a page-aligned buffer of its own with pread (a file cut short is a short
// read, where a mapping would raise SIGBUS), and summarise them. The main
// thread takes the summaries back in file order through a window of fixed
// size, so memory stays fixed whatever the size of the file. Only a region
// the main thread asked to keep (to rescan it for a block) holds on to its
// bytes until it is taken back. The threads block every signal and stop at a
// flag; they are joined by stop(), by the destructor and, should the program
// end by exit() meanwhile (the break key), before it ends.
class RegionReader {
 public:
  // Regions read ahead of the main thread at most: a quarter of a GiB of text
  // in regions of 256 KiB, so that neither a thread descheduled for a while
  // nor the main thread's naps hold up the others. About 100 bytes each. A
  // region after the end of the text may be read while the region that ends
  // it waits for its thread, but no further than this ahead.
  static constexpr std::size_t kWindowRegions = 1024;

  // One region as read. `length` below the region size: the physical end.
  struct Region {
    std::int64_t index = -1;
    std::int64_t length = 0;
    int error = 0;  // errno of a failed read, 0 if none
    counting::RegionSummary summary;
    std::optional<std::span<std::uint8_t>> kept;  // the bytes, if asked for
  };

  // `keep_from_start`: every region keeps its bytes until keep_every(false).
  RegionReader(const console::TextFile& file, const counting::Kernel& kernel, int threads,
               std::size_t region_size, bool keep_from_start);
  RegionReader(const RegionReader&) = delete;
  RegionReader& operator=(const RegionReader&) = delete;
  ~RegionReader();

  // Threads that could be started (0: none, count in order instead).
  int threads() const { return static_cast<int>(threads_.size()); }

  // The next region in file order, or null when it is not read after
  // waiting `timeout_ms` (only the last region and a kept one cut the wait
  // short). It stays valid until release().
  const Region* next(int timeout_ms);
  // The main thread is done with the region next() gave (but for its kept
  // bytes).
  void release();

  // The next region not yet handed out will keep its bytes. False when no
  // more regions will be read.
  bool keep_next();
  // Whether every region keeps its bytes from now on.
  void keep_every(bool keep);
  // The main thread is done with a region's kept bytes.
  void return_kept(std::span<std::uint8_t> bytes);

  // Stops and joins the threads; no region is read after it returns.
  void stop();

 private:
  struct Slot {
    Region region;
    bool ready = false;
  };

  void work();
  Slot& slot(std::int64_t index) {
    return window_[static_cast<std::size_t>(index % static_cast<std::int64_t>(window_.size()))];
  }
  static void stop_active();

  const console::TextFile& file_;
  const counting::Kernel& kernel_;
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
  std::int64_t keep_ = -1;        // a region that keeps its bytes
  bool keep_every_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quiblton::run

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>

#include "counting/kernel.hpp"
#include "counting/region.hpp"
#include "reading/region_reads.hpp"
#include "system/page_buffer.hpp"
#include "system/text_file.hpp"
#include "system/threads.hpp"

namespace quiblton::run {

// Threads that read a regular file in regions, handed out in order by an
// atomic counter, each into a page-aligned buffer of its own with pread (a
// file cut short is a short read, where a mapping would raise SIGBUS), and
// summarise them. The main thread takes the summaries back in file order
// through a window of fixed size, each cell published by a sequence number,
// so memory stays fixed whatever the size of the file and no lock is taken
// per region. Only a region the main thread asked to keep (to rescan it for a
// block) holds on to its bytes until it is taken back. The threads block
// every signal and stop at a flag; they are joined by stop() and by the
// destructor. The program's own ends (the break key, the failure report)
// never wait for them: the system stops them.
class RegionReader {
 public:
  // Regions read ahead of the main thread at most: a quarter of a GiB of text
  // in regions of 256 KiB, so that neither a thread descheduled for a while
  // nor the main thread's naps hold up the others. A region after the end of
  // the text may be read while the region that ends it waits for its thread,
  // but no further than this ahead.
  static constexpr std::size_t kWindowRegions = 1024;
  // Threads at most: the processors of one processor group on Windows, four
  // times what a count asks for.
  static constexpr std::size_t kMostThreads = 64;

  // One region as read: its bytes up to the physical end or a failed read.
  struct Region {
    std::int64_t index = -1;
    std::int64_t length = 0;       // below the region size: the physical end or `error`
    system::SystemCode error = 0;  // of a failed read after `length` bytes, 0 if none
    counting::RegionSummary summary;
    std::optional<std::span<std::uint8_t>> kept;  // the bytes, if asked for
  };

  // What a region's summary holds: its pieces too, for a count that looks
  // for chunk ends after it, or its words alone (summarise_words), for one
  // that wants only the totals.
  enum class Summaries { with_pieces, words_only };

  // `keep_from_start`: every region keeps its bytes until keep_every(false).
  // Starts at most `threads` threads (and kMostThreads), fewer when their
  // buffers or the threads themselves cannot be had. With `around`, the
  // regions are read around the page cache, into its threads + 1 buffers.
  RegionReader(const system::TextFile& file, const counting::Kernel& kernel, Summaries summaries,
               int threads, std::size_t region_size, bool keep_from_start,
               AroundCache* around = nullptr);
  RegionReader(const RegionReader&) = delete;
  RegionReader& operator=(const RegionReader&) = delete;
  ~RegionReader();

  // Threads that could be started (0: none, count in order instead).
  int threads() const { return static_cast<int>(started_); }

  // The next region in file order, or null when it is not read after
  // waiting `timeout_ms`; the wait ends as soon as it is. It stays valid
  // until release().
  const Region* next(int timeout_ms);
  // The main thread is done with the region next() gave (but for its kept
  // bytes).
  void release();

  // Asks that the next region not yet handed out keeps its bytes, and
  // returns its index; none when no more regions will be read. A thread that
  // handed it out just before may miss the request: the region then comes
  // without its bytes, and the caller asks again.
  std::optional<std::int64_t> keep_next();
  // Whether every region keeps its bytes from now on.
  void keep_every(bool keep);
  // The main thread is done with a region's kept bytes.
  void return_kept(std::span<std::uint8_t> bytes);

  // Stops and joins the threads; no region is read after it returns.
  void stop();

 private:
  // One cell of the window: the region `index` is there once `published`
  // holds index + 1.
  struct alignas(64) Cell {
    std::atomic<std::int64_t> published{0};
    Region region;
  };

  // The window, like the buffers, is asked of the system (the constructor
  // says why) and given back to it.
  struct FreeWindow {
    void operator()(Cell* cells) const;
  };

  void work();
  std::uint8_t* take_buffer();
  Cell& cell(std::int64_t index) {
    return window_[static_cast<std::size_t>(index % static_cast<std::int64_t>(kWindowRegions))];
  }
  void end_at(std::int64_t end);
  void wake_workers();

  const system::TextFile& file_;
  AroundCache* const around_;
  const counting::Kernel& kernel_;
  const Summaries summaries_;
  const std::size_t region_size_;
  std::unique_ptr<Cell[], FreeWindow> window_;
  std::array<system::PageBufferPtr<std::uint8_t>, kMostThreads + 1> buffers_;
  std::size_t buffer_count_ = 0;
  // Buffers no thread holds: filled by the main thread as it gives back kept
  // bytes, emptied by a thread whose own buffer went with a kept region.
  std::array<std::atomic<std::uint8_t*>, kMostThreads + 1> spares_{};
  std::size_t spare_cells_ = 0;

  std::atomic<std::int64_t> next_to_read_{0};
  std::atomic<std::int64_t> taken_{0};        // regions the main thread is done with
  std::atomic<std::int64_t> end_{INT64_MAX};  // no region from here on is needed
  std::atomic<std::int64_t> keep_{-1};        // a region that keeps its bytes
  std::atomic<bool> keep_every_;
  std::atomic<bool> stopping_{false};
  // Threads wait on these when the window is full or no buffer is spare.
  std::atomic<std::uint32_t> window_moved_{0};
  std::atomic<std::uint32_t> spares_given_{0};
  std::atomic<int> threads_waiting_{0};
  // The region the main thread waits for, -1 when it does not wait.
  std::atomic<std::int64_t> awaited_{-1};
  std::counting_semaphore<> wake_main_{0};
  std::array<system::Thread, kMostThreads> threads_;
  std::size_t started_ = 0;
};

}  // namespace quiblton::run

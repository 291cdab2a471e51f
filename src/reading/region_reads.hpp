#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "system/failure.hpp"
#include "system/page_buffer.hpp"
#include "system/text_file.hpp"

// How the threads read one region of a regular file: through the page cache,
// or, for a file too big to stay there, around it.
namespace quiblton::run {

// A region's bytes as read: up to the physical end or a failed read.
struct RegionRead {
  std::int64_t length = 0;       // bytes read into the buffer
  system::SystemCode error = 0;  // of a failed read after `length` bytes, 0 if none
};

// Only a read of no bytes is the physical end: a short one is read on from
// where it stopped, and a failure there is the region's.
RegionRead read_through_cache(const system::TextFile& file, std::span<std::uint8_t> into,
                              std::int64_t offset);

// Reads the regions of a file too big to stay in the page cache so that the
// count neither fills the cache nor empties it: a region that the cache held
// whole when the count began, and still holds, is read from it; every other
// one straight from the device into buffers of huge pages, at the device's
// speed (several times the speed of reading through the cache on a fast
// device), a part of it in the cache included. What the cache holds now is
// not enough: a read through the cache starts the readahead of the regions
// after it, which would then be read through the cache in turn, and so on to
// the end of the file. What is left unaligned at the physical end, and every
// read once the file system has refused one around the cache, goes through
// the cache. The same bytes, short reads, failures and physical end as
// read_through_cache.
class AroundCache {
 public:
  AroundCache(system::TextFile& file, std::size_t region_size);
  AroundCache(const AroundCache&) = delete;
  AroundCache& operator=(const AroundCache&) = delete;

  // The file's descriptor for direct reads, what the cache holds of it now,
  // and `buffers` buffers of the region size (a multiple of
  // kDirectAlignment) in huge pages, or in ordinary pages with `small_pages`
  // (for tests, on machines that may give none). False where the file system
  // refuses the descriptor, the kernel does not tell what the cache holds or
  // the memory cannot be had: the count reads through the cache then.
  bool open(std::size_t buffers, bool small_pages);

  // The kth buffer, aligned to kDirectAlignment at least.
  std::uint8_t* buffer(std::size_t k) const { return arena_.get() + k * region_size_; }

  // Safe on several threads at once.
  RegionRead read(std::span<std::uint8_t> into, std::int64_t offset);

 private:
  // What the cache held of the file when the count began.
  enum class Held { nothing, everything, some };

  bool held_whole(std::int64_t offset, std::size_t length) const;
  bool read_from_cache(std::int64_t offset, std::size_t length) const;

  system::TextFile& file_;
  const std::size_t region_size_;
  system::PageBufferPtr<std::uint8_t> arena_;
  Held held_ = Held::nothing;
  // With some: a bit for each region the cache held whole.
  system::PageBufferPtr<std::uint64_t> held_regions_;
  std::int64_t regions_ = 0;
  // Cleared for good by the first read the file system refuses.
  std::atomic<bool> around_{true};
};

}  // namespace quiblton::run

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "system/failure.hpp"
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

// Reads a region of a file too big to stay in the page cache, so that the
// count neither fills the cache nor empties it: what the cache holds from the
// region's start is taken from it, and the rest read straight from the device
// into buffers of huge pages, at the device's speed (several times the speed
// of reading through the cache on a fast device). What is left unaligned at
// the physical end, and every read once the file system has refused a read
// around the cache or could not tell what the cache holds, goes through the
// cache. The same bytes, short reads, failures and physical end as
// read_through_cache.
class AroundCache {
 public:
  // The file's descriptor for direct reads and `buffers` buffers of
  // `region_size` bytes (a multiple of kDirectAlignment) in huge pages, or
  // in ordinary pages with `small_pages` (for tests, on machines that may
  // give none). Null where the file system refuses the descriptor or the
  // memory cannot be had: the count reads through the cache then.
  static std::unique_ptr<AroundCache> open(system::TextFile& file, std::size_t buffers,
                                           std::size_t region_size, bool small_pages);

  // The kth buffer, aligned to kDirectAlignment at least.
  std::uint8_t* buffer(std::size_t k) const { return arena_.get() + k * region_size_; }

  // Safe on several threads at once.
  RegionRead read(std::span<std::uint8_t> into, std::int64_t offset);

 private:
  AroundCache(const system::TextFile& file, std::uint8_t* arena, std::size_t region_size);

  const system::TextFile& file_;
  std::unique_ptr<std::uint8_t, void (*)(void*)> arena_;
  const std::size_t region_size_;
  // Cleared for good by the first read the file system refuses.
  std::atomic<bool> around_{true};
};

}  // namespace quiblton::run

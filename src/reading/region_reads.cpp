#include "reading/region_reads.hpp"

#include <algorithm>
#include <cerrno>

#include "system/page_buffer.hpp"

namespace quiblton::run {

RegionRead read_through_cache(const system::TextFile& file, std::span<std::uint8_t> into,
                              std::int64_t offset) {
  RegionRead read;
  while (static_cast<std::size_t>(read.length) < into.size()) {
    const system::TextFile::Read got =
        file.read_at(into.subspan(static_cast<std::size_t>(read.length)), offset + read.length);
    if (got.bytes.empty()) {
      read.error = got.error;
      break;
    }
    read.length += static_cast<std::int64_t>(got.bytes.size());
  }
  return read;
}

AroundCache::AroundCache(system::TextFile& file, std::size_t region_size)
    : file_(file), region_size_(region_size) {}

bool AroundCache::open(std::size_t buffers, bool small_pages) {
  if (region_size_ % system::kDirectAlignment != 0 || !file_.open_direct()) return false;
  const std::int64_t size = file_.size().bytes;
  const std::int64_t cached = file_.cached_pages(0, size);
  if (size <= 0 || cached < 0) return false;
  // Asked of the system, whose refusal is a null pointer (operator new would
  // call the program's new handler, which ends the run).
  const std::size_t bytes = buffers * region_size_;
  arena_.reset(small_pages ? system::allocate_page_buffer(bytes)
                           : system::allocate_huge_page_buffer(bytes));
  if (!arena_) return false;
  constexpr auto kPage = static_cast<std::int64_t>(system::kDirectAlignment);
  const auto region = static_cast<std::int64_t>(region_size_);
  const std::int64_t pages = (size + kPage - 1) / kPage;
  if (cached == pages) held_ = Held::everything;
  if (cached == 0 || cached == pages) return true;
  // Some of it: which regions, a bit each (for a file of 1 TiB, 512 KiB and
  // four million questions of a microsecond). Without the memory, none.
  regions_ = (size + region - 1) / region;
  const std::size_t words = static_cast<std::size_t>((regions_ + 63) / 64);
  held_regions_.reset(reinterpret_cast<std::uint64_t*>(
      system::allocate_page_buffer(words * sizeof(std::uint64_t))));
  if (!held_regions_) return true;
  std::fill_n(held_regions_.get(), words, std::uint64_t{0});
  held_ = Held::some;
  for (std::int64_t k = 0; k < regions_; ++k) {
    if (held_whole(k * region, region_size_)) {
      held_regions_.get()[static_cast<std::size_t>(k / 64)] |= std::uint64_t{1} << (k % 64);
    }
  }
  return true;
}

// A region at the physical end is never whole: its pages past the end are not
// there.
bool AroundCache::held_whole(std::int64_t offset, std::size_t length) const {
  const auto pages = static_cast<std::int64_t>(length / system::kDirectAlignment);
  return file_.cached_pages(offset, static_cast<std::int64_t>(length)) == pages;
}

bool AroundCache::read_from_cache(std::int64_t offset, std::size_t length) const {
  const std::int64_t index = offset / static_cast<std::int64_t>(region_size_);
  switch (held_) {
    case Held::nothing:
      return false;
    case Held::everything:
      return held_whole(offset, length);
    case Held::some:
      return index < regions_ &&
             (held_regions_.get()[static_cast<std::size_t>(index / 64)] >> (index % 64) & 1U) !=
                 0 &&
             held_whole(offset, length);
  }
  return false;
}

RegionRead AroundCache::read(std::span<std::uint8_t> into, std::int64_t offset) {
  RegionRead direct;
  if (around_.load(std::memory_order_relaxed) && !read_from_cache(offset, into.size())) {
    // Straight from the device while what is left is aligned: after a short
    // read the rest is not (the physical end, most often).
    while (static_cast<std::size_t>(direct.length) < into.size() &&
           direct.length % static_cast<std::int64_t>(system::kDirectAlignment) == 0 &&
           around_.load(std::memory_order_relaxed)) {
      const system::TextFile::Read got = file_.read_direct_at(
          into.subspan(static_cast<std::size_t>(direct.length)), offset + direct.length);
      if (got.error == EINVAL) {
        around_.store(false, std::memory_order_relaxed);
        break;
      }
      if (got.bytes.empty()) {
        direct.error = got.error;
        return direct;
      }
      direct.length += static_cast<std::int64_t>(got.bytes.size());
    }
  }
  // The rest through the cache.
  const RegionRead rest = read_through_cache(
      file_, into.subspan(static_cast<std::size_t>(direct.length)), offset + direct.length);
  return {direct.length + rest.length, rest.error};
}

}  // namespace quiblton::run

#include "reading/region_reads.hpp"

#include <cerrno>
#include <new>

#include "system/page_buffer.hpp"

namespace quiblton::run {

RegionRead read_through_cache(const system::TextFile& file, std::span<std::uint8_t> into,
                              std::int64_t offset) {
  RegionRead read;
  while (static_cast<std::size_t>(read.length) < into.size()) {
    const system::TextFile::Block got =
        file.read_at(into.subspan(static_cast<std::size_t>(read.length)), offset + read.length);
    if (got.bytes.empty()) {
      read.error = got.error;
      break;
    }
    read.length += static_cast<std::int64_t>(got.bytes.size());
  }
  return read;
}

std::unique_ptr<AroundCache> AroundCache::open(system::TextFile& file, std::size_t buffers,
                                               std::size_t region_size, bool small_pages) {
  if (region_size % system::kDirectAlignment != 0 || !file.open_direct()) return nullptr;
  const std::int64_t size = file.size().bytes;
  const std::int64_t cached = file.cached_pages(0, size);
  if (size <= 0 || cached < 0) return nullptr;
  const std::size_t bytes = buffers * region_size;
  std::uint8_t* arena =
      small_pages ? system::allocate_page_buffer(bytes) : system::allocate_huge_page_buffer(bytes);
  if (arena == nullptr) return nullptr;
  std::unique_ptr<AroundCache> around(new AroundCache(file, arena, region_size));
  constexpr auto kPage = static_cast<std::int64_t>(system::kDirectAlignment);
  const auto region = static_cast<std::int64_t>(region_size);
  const std::int64_t pages = (size + kPage - 1) / kPage;
  if (cached == pages) around->held_ = Held::everything;
  if (cached == 0 || cached == pages) return around;
  // Some of it: which regions, a bit each (for a file of 1 TiB, 512 KiB and
  // four million questions of a microsecond). Without the memory, none.
  around->regions_ = (size + region - 1) / region;
  const auto words = static_cast<std::size_t>((around->regions_ + 63) / 64);
  around->held_regions_.reset(new (std::nothrow) std::uint64_t[words]());
  if (!around->held_regions_) return around;
  around->held_ = Held::some;
  for (std::int64_t k = 0; k < around->regions_; ++k) {
    if (around->held_whole(k * region, region_size)) {
      around->held_regions_[static_cast<std::size_t>(k / 64)] |= std::uint64_t{1} << (k % 64);
    }
  }
  return around;
}

AroundCache::AroundCache(const system::TextFile& file, std::uint8_t* arena, std::size_t region_size)
    : file_(file), arena_(arena, system::free_page_buffer), region_size_(region_size) {}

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
             (held_regions_[static_cast<std::size_t>(index / 64)] >> (index % 64) & 1U) != 0 &&
             held_whole(offset, length);
  }
  return false;
}

RegionRead AroundCache::read(std::span<std::uint8_t> into, std::int64_t offset) {
  if (!around_.load(std::memory_order_relaxed) || read_from_cache(offset, into.size()))
    return read_through_cache(file_, into, offset);
  RegionRead read;
  while (static_cast<std::size_t>(read.length) < into.size()) {
    const auto done = static_cast<std::size_t>(read.length);
    const std::span<std::uint8_t> rest = into.subspan(done);
    // After a short read the rest is unaligned: the physical end, most often.
    const bool aligned = done % system::kDirectAlignment == 0;
    system::TextFile::Block got;
    if (aligned && around_.load(std::memory_order_relaxed)) {
      got = file_.read_direct_at(rest, offset + read.length);
      if (got.error == EINVAL) {
        around_.store(false, std::memory_order_relaxed);
        continue;
      }
    } else {
      got = file_.read_at(rest, offset + read.length);
    }
    if (got.bytes.empty()) {
      read.error = got.error;
      break;
    }
    read.length += static_cast<std::int64_t>(got.bytes.size());
  }
  return read;
}

}  // namespace quiblton::run

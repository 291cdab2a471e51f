#include "reading/region_reads.hpp"

#include <cerrno>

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
  const std::size_t bytes = buffers * region_size;
  std::uint8_t* arena =
      small_pages ? system::allocate_page_buffer(bytes) : system::allocate_huge_page_buffer(bytes);
  if (arena == nullptr) return nullptr;
  return std::unique_ptr<AroundCache>(new AroundCache(file, arena, region_size));
}

AroundCache::AroundCache(const system::TextFile& file, std::uint8_t* arena, std::size_t region_size)
    : file_(file), arena_(arena, system::free_page_buffer), region_size_(region_size) {}

RegionRead AroundCache::read(std::span<std::uint8_t> into, std::int64_t offset) {
  // What the cache holds whole is read from it; the rest around it, a
  // cached part included, which costs the device little.
  if (!around_.load(std::memory_order_relaxed) || file_.cached(offset, into.size()))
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

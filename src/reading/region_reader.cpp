#include "reading/region_reader.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "counting/region.hpp"
#include "system/page_buffer.hpp"
#include "system/threads.hpp"

namespace quiblton::run {
namespace {

// Threads waiting for room in the window are woken once this many regions
// have been taken, not at each: a thread woken for a cell of its own would
// wake the others for nothing.
constexpr std::int64_t kWakeEvery = 64;

}  // namespace

RegionReader::RegionReader(const system::TextFile& file, const counting::Kernel& kernel,
                           Summaries summaries, int threads, std::size_t region_size,
                           bool keep_from_start, AroundCache* around)
    : file_(file),
      around_(around),
      kernel_(kernel),
      summaries_(summaries),
      region_size_(region_size),
      keep_every_(keep_from_start) {
  if (threads < 1) return;
  // Memory that cannot be had means fewer threads, or none. It is asked of
  // the system, whose refusal is a null pointer: operator new, even
  // new (std::nothrow), would call the program's new handler, which ends the
  // run through the failure report.
  void* cells = system::allocate_page_buffer(sizeof(Cell) * kWindowRegions);
  if (cells == nullptr) return;
  std::uninitialized_default_construct_n(static_cast<Cell*>(cells), kWindowRegions);
  window_.reset(static_cast<Cell*>(cells));
  const std::size_t wanted = std::min(static_cast<std::size_t>(threads), kMostThreads);
  // One buffer per thread, and one for the region kept for a block; while
  // every region keeps its bytes the threads wait for the main thread.
  for (; buffer_count_ < wanted + 1; ++buffer_count_) {
    std::uint8_t* buffer = around != nullptr ? around->buffer(buffer_count_)
                                             : system::allocate_page_buffer(region_size);
    if (buffer == nullptr) break;
    // The reads around the cache keep theirs.
    if (around == nullptr) buffers_[buffer_count_].reset(buffer);
    spares_[buffer_count_].store(buffer);
  }
  spare_cells_ = wanted + 1;
  if (buffer_count_ < 2) return;
  const system::SignalsBlocked blocked;  // the threads inherit it
  const auto body = [](void* reader) { static_cast<RegionReader*>(reader)->work(); };
  // Fewer threads, or none: the count goes on with what there is.
  while (started_ + 1 < buffer_count_ && threads_[started_].start(body, this)) ++started_;
}

void RegionReader::FreeWindow::operator()(Cell* cells) const {
  std::destroy_n(cells, kWindowRegions);
  system::free_page_buffer(cells);
}

RegionReader::~RegionReader() { stop(); }

void RegionReader::stop() {
  stopping_.store(true);
  wake_workers();
  spares_given_.fetch_add(1);
  system::wake_all(spares_given_);
  for (std::size_t k = 0; k < started_; ++k) threads_[k].join();
  started_ = 0;
}

void RegionReader::wake_workers() {
  window_moved_.fetch_add(1);
  system::wake_all(window_moved_);
}

void RegionReader::end_at(std::int64_t end) {
  std::int64_t now = end_.load();
  while (end < now && !end_.compare_exchange_weak(now, end)) {
  }
}

std::uint8_t* RegionReader::take_buffer() {
  for (;;) {
    // Loaded before the look, so that a buffer given back after it ends the
    // wait below at once.
    const std::uint32_t given = spares_given_.load();
    for (std::size_t k = 0; k < spare_cells_; ++k) {
      if (std::uint8_t* buffer = spares_[k].exchange(nullptr)) return buffer;
    }
    if (stopping_.load()) return nullptr;
    system::wait_while(spares_given_, given);
  }
}

void RegionReader::return_kept(std::span<std::uint8_t> bytes) {
  for (std::size_t k = 0;; k = (k + 1) % spare_cells_) {
    std::uint8_t* empty = nullptr;
    // There is a cell for every buffer, so one is always empty.
    if (spares_[k].compare_exchange_strong(empty, bytes.data())) break;
  }
  spares_given_.fetch_add(1);
  system::wake_all(spares_given_);
}

void RegionReader::work() {
  const auto size = static_cast<std::int64_t>(region_size_);
  constexpr auto kWindow = static_cast<std::int64_t>(kWindowRegions);
  std::uint8_t* buffer = take_buffer();
  while (buffer != nullptr) {
    const std::int64_t index = next_to_read_.fetch_add(1);
    // Wait for the cell of the region kWindow before it to be taken.
    for (;;) {
      if (stopping_.load() || index >= end_.load()) return;
      if (index < taken_.load() + kWindow) break;
      const std::uint32_t moved = window_moved_.load();
      threads_waiting_.fetch_add(1);
      // The main thread may be asleep waiting for the region that holds the
      // window up; the thread that reads it wakes it (below).
      if (index >= taken_.load() + kWindow && !stopping_.load())
        system::wait_while(window_moved_, moved);
      threads_waiting_.fetch_sub(1);
    }

    Region region;
    region.index = index;
    const std::span<std::uint8_t> room(buffer, region_size_);
    const RegionRead read = around_ != nullptr ? around_->read(room, index * size)
                                               : read_through_cache(file_, room, index * size);
    region.length = read.length;
    region.error = read.error;
    const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(region.length));
    region.summary = summaries_ == Summaries::words_only
                         ? counting::summarise_words(kernel_, bytes, index == 0)
                         : counting::summarise(kernel_, bytes, index == 0);
    // Looked at only now, so that a request made while the region was read
    // still holds.
    const bool keep = keep_every_.load() || keep_.load() == index;
    if (keep) region.kept = std::span<std::uint8_t>(buffer, bytes.size());

    Cell& into = cell(index);
    into.region = region;
    into.published.store(index + 1);
    // The physical end, a 26 (the end of the text) and a failed read (the end
    // of the count if nothing before it ends the text): no region after any
    // of them is needed.
    const bool last = region.length < size || region.summary.ends_text;
    if (last) end_at(index + 1);
    // Only the thread with the region the main thread waits for wakes it;
    // it then takes every region read meanwhile before it waits again.
    if (awaited_.load() == index) {
      wake_main_.release();
    }
    if (keep) buffer = take_buffer();
  }
}

const RegionReader::Region* RegionReader::next(int timeout_ms) {
  const std::int64_t index = taken_.load(std::memory_order_relaxed);
  Cell& at = cell(index);
  if (at.published.load(std::memory_order_acquire) == index + 1) return &at.region;
  if (threads_waiting_.load() > 0) wake_workers();
  // Announced before the last look, so that a thread that publishes the
  // region after it sees the announcement and wakes this one.
  awaited_.store(index);
  if (at.published.load() != index + 1) {
    static_cast<void>(wake_main_.try_acquire_for(std::chrono::milliseconds(timeout_ms)));
  }
  awaited_.store(-1);
  return at.published.load(std::memory_order_acquire) == index + 1 ? &at.region : nullptr;
}

void RegionReader::release() {
  const std::int64_t taken = taken_.load(std::memory_order_relaxed) + 1;
  taken_.store(taken);
  if (taken % kWakeEvery == 0 && threads_waiting_.load() > 0) wake_workers();
}

void RegionReader::keep_every(bool keep) { keep_every_.store(keep); }

std::optional<std::int64_t> RegionReader::keep_next() {
  const std::int64_t index = next_to_read_.load();
  if (index >= end_.load()) return std::nullopt;
  keep_.store(index);
  return index;
}

}  // namespace quiblton::run

#include "run/region_reader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

#include "console/threads.hpp"
#include "counting/region.hpp"

namespace quiblton::run {
namespace {

// The reader whose threads run, for the exit() of the break key and of the
// failure report, which do not return to the reader's owner.
std::atomic<RegionReader*> active_reader{nullptr};
std::once_flag stop_at_exit;

}  // namespace

RegionReader::RegionReader(const console::TextFile& file, const counting::Kernel& kernel,
                           int threads, std::size_t region_size, bool keep_from_start)
    : file_(file), kernel_(kernel), region_size_(region_size), keep_every_(keep_from_start) {
  const auto count = static_cast<std::size_t>(std::max(threads, 1));
  window_.resize(kWindowRegions);
  // One buffer per thread, and one for the region kept for a block; while
  // every region keeps its bytes the threads wait for the main thread.
  for (std::size_t k = 0; k < count + 1; ++k) {
    buffers_.emplace_back(console::allocate_page_buffer(region_size), console::free_page_buffer);
    free_buffers_.push_back(buffers_.back().get());
  }
  std::call_once(stop_at_exit, [] { std::atexit(stop_active); });
  active_reader.store(this);
  threads_.reserve(static_cast<std::size_t>(std::max(threads, 0)));
  const console::SignalsBlocked blocked;  // the threads inherit it
  for (int k = 0; k < threads; ++k) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: the count goes on with what there is
    }
  }
}

RegionReader::~RegionReader() { stop(); }

void RegionReader::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_wanted_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  RegionReader* self = this;
  active_reader.compare_exchange_strong(self, nullptr);
}

void RegionReader::stop_active() {
  if (RegionReader* reader = active_reader.load()) reader->stop();
}

void RegionReader::work() {
  const auto size = static_cast<std::int64_t>(region_size_);
  const auto slots = static_cast<std::int64_t>(window_.size());
  std::unique_lock lock(mutex_);
  for (;;) {
    work_wanted_.wait(lock, [&] {
      return stopping_ || (next_to_read_ < end_ && next_to_read_ - next_to_take_ < slots &&
                           !free_buffers_.empty());
    });
    if (stopping_) return;
    const std::int64_t index = next_to_read_++;
    const bool keep = keep_every_ || index == keep_;
    std::uint8_t* buffer = free_buffers_.back();
    free_buffers_.pop_back();
    lock.unlock();

    const std::int64_t got = file_.read_at({buffer, region_size_}, index * size);
    Region region;
    region.index = index;
    region.length = std::max<std::int64_t>(got, 0);
    region.error = got < 0 ? static_cast<int>(-got) : 0;
    const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(region.length));
    region.summary = counting::summarise(kernel_, bytes, index == 0);
    if (keep) region.kept = std::span<std::uint8_t>(buffer, bytes.size());

    lock.lock();
    Slot& into = slot(index);
    into.region = region;
    into.ready = true;
    if (!keep) free_buffers_.push_back(buffer);
    // A short read is the physical end, a 26 the end of the text, and a
    // failed read ends the count if nothing before it does: no region after
    // any of them is needed.
    const bool last = got < size || region.summary.ends_text;
    if (last) end_ = std::min(end_, index + 1);
    // The main thread takes the other regions when it next looks, at least
    // every few milliseconds: waking it for each would cost a worker's
    // processor a context switch per region.
    if (last || keep) region_read_.notify_one();
  }
}

const RegionReader::Region* RegionReader::next(int timeout_ms) {
  std::unique_lock lock(mutex_);
  Slot& taken = slot(next_to_take_);
  const bool read = region_read_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return taken.ready && taken.region.index == next_to_take_;
  });
  return read ? &taken.region : nullptr;
}

void RegionReader::release() {
  {
    const std::lock_guard lock(mutex_);
    Slot& taken = slot(next_to_take_);
    taken.ready = false;
    ++next_to_take_;
  }
  work_wanted_.notify_one();
}

void RegionReader::return_kept(std::span<std::uint8_t> bytes) {
  {
    const std::lock_guard lock(mutex_);
    free_buffers_.push_back(bytes.data());
  }
  work_wanted_.notify_one();
}

void RegionReader::keep_every(bool keep) {
  const std::lock_guard lock(mutex_);
  keep_every_ = keep;
}

bool RegionReader::keep_next() {
  const std::lock_guard lock(mutex_);
  keep_ = next_to_read_;
  return next_to_read_ < end_;
}

}  // namespace quiblton::run

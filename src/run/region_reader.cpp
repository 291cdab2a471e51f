#include "run/region_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

#include "console/threads.hpp"

namespace quiblton::run {
namespace {

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// The reader whose threads run, for the exit() of the break key and of the
// failure report, which do not return to the reader's owner.
std::atomic<RegionReader*> active_reader{nullptr};
std::once_flag stop_at_exit;

}  // namespace

RegionReader::RegionReader(const console::TextFile& file, int threads, std::size_t region_size)
    : file_(file), region_size_(region_size) {
  // Each thread reads into one buffer while the main thread counts the one
  // before: two more than threads keep every thread busy.
  const std::size_t buffers = static_cast<std::size_t>(std::max(threads, 1)) + 2;
  const std::size_t page = page_size();
  const std::size_t allocated = (region_size + page - 1) / page * page;
  window_.resize(buffers);
  for (std::size_t k = 0; k < buffers; ++k) {
    void* memory = std::aligned_alloc(page, allocated);
    if (memory == nullptr) throw std::bad_alloc();
    buffers_.emplace_back(static_cast<std::uint8_t*>(memory), std::free);
    free_buffers_.push_back(buffers_.back().get());
  }
  std::call_once(stop_at_exit, [] { std::atexit(stop_active); });
  active_reader.store(this);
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
    std::uint8_t* buffer = free_buffers_.back();
    free_buffers_.pop_back();
    lock.unlock();
    const std::int64_t got = file_.read_at({buffer, region_size_}, index * size);
    lock.lock();
    Slot& slot = window_[static_cast<std::size_t>(index % slots)];
    const std::int64_t length = std::max<std::int64_t>(got, 0);
    slot.region = {index,
                   length,
                   got < 0 ? static_cast<int>(-got) : 0,
                   {buffer, static_cast<std::size_t>(length)}};
    slot.buffer = buffer;
    slot.ready = true;
    // A short read is the physical end, and a failed one ends the count if
    // nothing before it does: no region after either is needed.
    if (got < size) end_ = std::min(end_, index + 1);
    region_read_.notify_one();
  }
}

const RegionReader::Region* RegionReader::next(int timeout_ms) {
  std::unique_lock lock(mutex_);
  Slot& slot =
      window_[static_cast<std::size_t>(next_to_take_ % static_cast<std::int64_t>(window_.size()))];
  const bool read = region_read_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return slot.ready && slot.region.index == next_to_take_;
  });
  return read ? &slot.region : nullptr;
}

void RegionReader::release() {
  {
    const std::lock_guard lock(mutex_);
    Slot& slot = window_[static_cast<std::size_t>(next_to_take_ %
                                                  static_cast<std::int64_t>(window_.size()))];
    slot.ready = false;
    free_buffers_.push_back(slot.buffer);
    ++next_to_take_;
  }
  work_wanted_.notify_one();
}

}  // namespace quiblton::run

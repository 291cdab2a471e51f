/*
 * Sends file and terminal calls through one replaceable table of function pointers, with hooks
 * that let the signal layer act between tries. The sys wrappers look the table up at each call, so
 * a replacement takes effect at once. Most go through retried(), which runs the pending-signal
 * hook after an EINTR and calls again; close, poll, pread and cached_pages keep their own rules.
 * Table and hooks are plain globals without a lock, so change them only while no other thread is
 * using them.
 */
#include "system/posix/system.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quiblton::system {
namespace {

const SystemCalls kRealCalls{
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
    [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
    [](int fd, struct stat* status) { return ::fstat(fd, status); },
    [](int fd) { return ::close(fd); },
    [](int fd, termios* modes) { return ::tcgetattr(fd, modes); },
    [](int fd, int when, const termios* modes) { return ::tcsetattr(fd, when, modes); },
    [](int fd, int queue) { return ::tcflush(fd, queue); },
    [](int fd) { return ::tcgetpgrp(fd); },
    [](int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); },
    [](pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* mask) {
      // A null timeout makes ppoll wait without limit. Otherwise 1500 ms becomes 1 s and 500000000
      // ns.
      if (timeout_ms < 0) return ::ppoll(fds, count, nullptr, mask);
      const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
      return ::ppoll(fds, count, &timeout, mask);
    },
    [](int fd, void* buffer, std::size_t size, off_t offset) {
      return ::pread(fd, buffer, size, offset);
    },
    [](int fd, void* buffer, std::size_t size) {
      const iovec into{buffer, size};
      // Offset -1 reads at the file position and advances it, so a later read() goes on where this
      // one stopped.
      return ::preadv2(fd, &into, 1, -1, RWF_NOWAIT);
    },
    [](int fd, off_t offset, std::size_t length) -> std::int64_t {
      // The kernel's interface (linux/mman.h), which this C library lacks.
      struct Range {
        std::uint64_t offset, length;
      };
      struct Counts {
        std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
      };
      constexpr long kCachestat = 451;  // on x86-64 and arm64 alike
      const Range range{static_cast<std::uint64_t>(offset), length};
      Counts counts{};
      if (::syscall(kCachestat, fd, &range, &counts, 0U) != 0) return -1;
      return static_cast<std::int64_t>(counts.cached);
    },
};

SystemCalls calls = kRealCalls;

// The empty set means that read_when_ready holds nothing back until hooks are set.
SignalHooks signal_hooks = [] {
  SignalHooks none;
  sigemptyset(&none.waited);
  return none;
}();

void act_on_pending() {
  if (signal_hooks.act_on_pending != nullptr) signal_hooks.act_on_pending();
}

// The hook may end the program instead of returning. A read interrupted twice runs it twice, then
// returns the third call's result.
template <typename Call>
auto retried(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    const int saved_errno = errno;
    act_on_pending();
    errno = saved_errno;
  }
}

}  // namespace

const SystemCalls& real_system_calls() { return kRealCalls; }

const SystemCalls& system_calls() { return calls; }

SystemCalls replace_system_calls(const SystemCalls& replacement) {
  return std::exchange(calls, replacement);
}

void set_signal_hooks(const SignalHooks& hooks) { signal_hooks = hooks; }

namespace sys {

int open(const char* path, int flags) {
  return retried([&] { return calls.open(path, flags); });
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  return retried([&] { return calls.read(fd, buffer, size); });
}

ssize_t write(int fd, const void* data, std::size_t size) {
  return retried([&] { return calls.write(fd, data, size); });
}

int fstat(int fd, struct stat* status) {
  return retried([&] { return calls.fstat(fd, status); });
}

int close(int fd) {
  const int result = calls.close(fd);
  if (result == -1 && errno == EINTR) return 0;
  return result;
}

int tcgetattr(int fd, termios* modes) {
  return retried([&] { return calls.tcgetattr(fd, modes); });
}

int tcsetattr(int fd, int when, const termios* modes) {
  return retried([&] { return calls.tcsetattr(fd, when, modes); });
}

int tcflush(int fd, int queue) {
  return retried([&] { return calls.tcflush(fd, queue); });
}

int get_window_size(int fd, winsize* size) {
  return retried([&] { return calls.get_window_size(fd, size); });
}

int poll(pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* mask) {
  return calls.poll(fds, count, timeout_ms, mask);
}

// The order matters: block first, then act on what is pending, then wait. A signal that comes
// between the last two stays pending until ppoll swaps in the caller's mask, and interrupts it at
// once; unblocked, it would be handled before the wait, which would then sleep on.
ssize_t read_when_ready(int fd, void* buffer, std::size_t size) {
  const sigset_t held = signal_hooks.waited;
  sigset_t taken;
  sigprocmask(SIG_BLOCK, &held, &taken);
  pollfd ready{fd, POLLIN, 0};
  for (;;) {
    act_on_pending();
    // Ready, or an error the read itself reports.
    if (calls.poll(&ready, 1, -1, &taken) >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &taken, nullptr);
  return read(fd, buffer, size);
}

ssize_t read_at_once(int fd, void* buffer, std::size_t size) {
  if (calls.read_at_once == nullptr) {
    errno = EAGAIN;
    return -1;
  }
  const ssize_t count = retried([&] { return calls.read_at_once(fd, buffer, size); });
  // Every error becomes EAGAIN, so TextFile::read() turns to the waiting read, which meets the
  // real error itself. A count of 0, the end of the file, passes unchanged.
  if (count < 0) errno = EAGAIN;
  return count;
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t result = calls.pread(fd, buffer, size, offset);
    if (result != -1 || errno != EINTR) return result;
  }
}

std::int64_t cached_pages(int fd, off_t offset, std::size_t length) {
  return calls.cached_pages(fd, offset, length);
}

// TextFile calls this before each slow read, not once a file, so the hook must bear repeats.
void slow_reads_begin() {
  if (signal_hooks.slow_reads_begin != nullptr) signal_hooks.slow_reads_begin();
}

// Also reached from close and the destructor when no slow read began.
void slow_reads_end() {
  if (signal_hooks.slow_reads_end != nullptr) signal_hooks.slow_reads_end();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    // Zero counts as failure too, or the loop might never end. After 4 of 10 bytes, the next turn
    // offers the other 6; on false, some may already be written.
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace sys
}  // namespace quiblton::system

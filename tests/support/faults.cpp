// A preload library that makes the program meet faults of the medium and of
// memory, for the end-to-end tests (tests/e2e/faults_test.cpp), set by the
// environment:
//   QUIBLTON_FAULT_SHORT=OFFSET:LENGTH:ERRNO  a read of a regular file at
//     OFFSET gives at most LENGTH bytes, as a medium gives the bytes before a
//     bad sector; the read after it, where it stopped, fails with ERRNO (0:
//     it goes on), as read() and pread() meet it.
//   QUIBLTON_FAULT_PAGE_BUFFERS=N  the Nth aligned_alloc and every later one
//     fail, as when memory runs out (1: all of them).
//   QUIBLTON_FAULT_SLOW=MS:MARK  every read of a regular file first waits MS
//     milliseconds with every signal held back, as the kernel holds a caught
//     signal back while a read on a network file system or a FUSE mount
//     waits for its server; only a signal that ends the process cuts it
//     short. A read that must not wait (preadv2 with RWF_NOWAIT) fails at
//     once with EOPNOTSUPP there, as on FUSE. The file MARK is made when the
//     first such read begins, so that a test knows a read waits.
//     QUIBLTON_FAULT_SLOW=MS:MARK:FROM: only the reads at offset FROM or
//     later wait, and a failing read of QUIBLTON_FAULT_SHORT fails only once
//     one of them waits.
//   QUIBLTON_FAULT_MEMORY_AVAILABLE=BYTES  /proc/meminfo says that the
//     system has BYTES available (MemAvailable), as a machine with little
//     memory, or little of it free, would.
// And one that is no fault, to measure what the program draws:
//   QUIBLTON_WRITE_TIMES=PATH  every write to a terminal is logged to PATH:
//     "BEGAN RETURNED LENGTH", the monotonic clock in nanoseconds when the
//     write began and when it returned, a line end, the bytes written and a
//     line end.
// This library defines read() and pread() itself, so it is built
// without the C library's fortified calls: their headers give those functions
// inline definitions of their own, which clang takes as definitions that the
// ones here would repeat. The program it is preloaded into keeps its own.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Short {
  long long offset = -1;
  long long length = 0;
  int errno_value = 0;
};

const Short& short_read() {
  static const Short settings = [] {
    Short s;
    if (const char* text = std::getenv("QUIBLTON_FAULT_SHORT")) {
      std::sscanf(text, "%lld:%lld:%d", &s.offset, &s.length, &s.errno_value);
    }
    return s;
  }();
  return settings;
}

// A file of the medium: not one of the kernel's own under /proc, which the
// program reads too (/proc/meminfo).
bool regular(int fd) {
  struct stat status {};
  struct statfs system {};
  return fd > 2 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
         fstatfs(fd, &system) == 0 && system.f_type != PROC_SUPER_MAGIC;
}

struct Slow {
  long ms = 0;
  std::string mark;
  long long from = 0;
};

const Slow& slow_reads() {
  static const Slow settings = [] {
    Slow s;
    if (const char* text = std::getenv("QUIBLTON_FAULT_SLOW")) {
      char* rest = nullptr;
      s.ms = std::strtol(text, &rest, 10);
      if (*rest == ':') s.mark = rest + 1;
      const std::size_t from = s.mark.find(':');
      if (from != std::string::npos) {
        s.from = std::atoll(s.mark.c_str() + from + 1);
        s.mark.resize(from);
      }
    }
    return s;
  }();
  return settings;
}

// -1 and errno for the read after the short one; otherwise the size to ask.
long long limited(int fd, long long offset, size_t size) {
  const Short& s = short_read();
  if (s.offset < 0 || !regular(fd)) return static_cast<long long>(size);
  if (offset == s.offset && static_cast<long long>(size) > s.length) return s.length;
  if (offset == s.offset + s.length && s.errno_value != 0) {
    // With slow reads too: not before one of them waits (2 s at most), so
    // that the failure meets a read that waits.
    const Slow& slow = slow_reads();
    for (int waited = 0; slow.ms > 0 && !slow.mark.empty() && waited < 2000; ++waited) {
      if (access(slow.mark.c_str(), F_OK) == 0) break;
      const timespec step{0, 1000000L};
      nanosleep(&step, nullptr);
    }
    errno = s.errno_value;
    return -1;
  }
  return static_cast<long long>(size);
}

void wait_as_a_slow_medium(int fd, long long offset) {
  const Slow& s = slow_reads();
  if (s.ms <= 0 || offset < s.from || !regular(fd)) return;
  const int saved_errno = errno;
  if (!s.mark.empty()) {
    const int made = open(s.mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  timespec left{s.ms / 1000, (s.ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
}

// /proc/meminfo with the MemAvailable of the setting, or -1 to open the
// real one.
int fake_meminfo(const char* path) {
  const char* available = std::getenv("QUIBLTON_FAULT_MEMORY_AVAILABLE");
  if (available == nullptr || std::strcmp(path, "/proc/meminfo") != 0) return -1;
  const std::string info =
      "MemTotal:       99999999 kB\nMemFree:        99999999 kB\n"
      "MemAvailable:   " +
      std::to_string(std::atoll(available) / 1024) + " kB\n";
  const int fd = memfd_create("meminfo", MFD_CLOEXEC);
  if (fd < 0 || write(fd, info.data(), info.size()) != static_cast<ssize_t>(info.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto call = real<int (*)(const char*, int, ...)>("open");
  const int fake = fake_meminfo(path);
  if (fake >= 0) return fake;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return call(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  static const auto call = real<int (*)(const char*, int)>("__open_2");
  const int fake = fake_meminfo(path);
  return fake >= 0 ? fake : call(path, flags);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  wait_as_a_slow_medium(fd, slow_reads().from > 0 ? lseek(fd, 0, SEEK_CUR) : 0);
  if (short_read().offset >= 0 && regular(fd)) {
    const long long asked = limited(fd, lseek(fd, 0, SEEK_CUR), size);
    if (asked < 0) return -1;
    size = static_cast<size_t>(asked);
  }
  return call(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  wait_as_a_slow_medium(fd, offset);
  const long long asked = limited(fd, offset, size);
  if (asked < 0) return -1;
  return call(fd, buffer, static_cast<size_t>(asked), offset);
}

ssize_t preadv2(int fd, const iovec* into, int count, off_t offset, int flags) {
  static const auto call = real<ssize_t (*)(int, const iovec*, int, off_t, int)>("preadv2");
  const long long at = offset >= 0 ? offset : lseek(fd, 0, SEEK_CUR);
  if ((flags & RWF_NOWAIT) != 0 && slow_reads().ms > 0 && at >= slow_reads().from && regular(fd)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  wait_as_a_slow_medium(fd, at);
  if (count != 1) return call(fd, into, count, offset, flags);
  const long long asked = limited(fd, at, into[0].iov_len);
  if (asked < 0) return -1;
  const iovec limited_into{into[0].iov_base, static_cast<size_t>(asked)};
  return call(fd, &limited_into, 1, offset, flags);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  static const int log = [] {
    const char* path = std::getenv("QUIBLTON_WRITE_TIMES");
    return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  if (log < 0 || !isatty(fd)) return call(fd, buffer, size);
  timespec began{};
  clock_gettime(CLOCK_MONOTONIC, &began);
  const ssize_t written = call(fd, buffer, size);
  const int saved_errno = errno;
  timespec returned{};
  clock_gettime(CLOCK_MONOTONIC, &returned);
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  };
  std::string record = std::to_string(nanoseconds(began)) + " " +
                       std::to_string(nanoseconds(returned)) + " " + std::to_string(size) + "\n";
  record.append(static_cast<const char*>(buffer), size);
  record += "\n";
  call(log, record.data(), record.size());
  errno = saved_errno;
  return written;
}

void* aligned_alloc(size_t alignment, size_t size) {
  static const auto call = real<void* (*)(size_t, size_t)>("aligned_alloc");
  static const long failing_from = [] {
    const char* text = std::getenv("QUIBLTON_FAULT_PAGE_BUFFERS");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  static std::atomic<long> calls{0};
  if (failing_from > 0 && ++calls >= failing_from) {
    errno = ENOMEM;
    return nullptr;
  }
  return call(alignment, size);
}
}

// A preload library that makes the program meet faults of the medium and of
// memory, for the end-to-end tests (tests/e2e/faults_test.cpp), set by the
// environment:
//   QUIBLTON_FAULT_SHORT=OFFSET:LENGTH:ERRNO  a read of a regular file at
//     OFFSET gives at most LENGTH bytes, as a medium gives the bytes before a
//     bad sector; the read after it, where it stopped, fails with ERRNO (0:
//     it goes on), as read() and pread() meet it.
//   QUIBLTON_FAULT_PAGE_BUFFERS=N  the Nth aligned_alloc and every later one
//     fail, as when memory runs out (1: all of them).
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

bool regular(int fd) {
  struct stat status {};
  return fd > 2 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// -1 and errno for the read after the short one; otherwise the size to ask.
long long limited(int fd, long long offset, size_t size) {
  const Short& s = short_read();
  if (s.offset < 0 || !regular(fd)) return static_cast<long long>(size);
  if (offset == s.offset && static_cast<long long>(size) > s.length) return s.length;
  if (offset == s.offset + s.length && s.errno_value != 0) {
    errno = s.errno_value;
    return -1;
  }
  return static_cast<long long>(size);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  if (short_read().offset >= 0 && regular(fd)) {
    const long long asked = limited(fd, lseek(fd, 0, SEEK_CUR), size);
    if (asked < 0) return -1;
    size = static_cast<size_t>(asked);
  }
  return call(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  const long long asked = limited(fd, offset, size);
  if (asked < 0) return -1;
  return call(fd, buffer, static_cast<size_t>(asked), offset);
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

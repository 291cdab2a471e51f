// A preload library for stress runs: before one in six of the system calls a
// program makes on files and terminals it sleeps up to 15 ms, as a busy
// machine may deschedule a program just there. A test that holds only when
// the program wins a race against the test, or a program that loses a signal
// between its look at a flag and a call that waits, then fails at once rather
// than once in a while in CI. The spawn of the tests preloads it into every
// program they start when QUIBLTON_JITTER names it (scripts/stress).
// This library defines read(), pread() and ppoll() itself, so it is built
// without the C library's fortified calls: their headers give those functions
// inline definitions of their own, which clang takes as definitions that the
// ones here would repeat. The program it is preloaded into keeps its own.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>

namespace {

thread_local std::uint64_t state = 0;

std::uint64_t next() {
  if (state == 0) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
            reinterpret_cast<std::uintptr_t>(&state);
    state |= 1;
  }
  // xorshift64
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

void jitter() {
  if (next() % 6 != 0) return;
  const long delay_ns = static_cast<long>(next() % 15'000'000);
  const timespec delay{0, delay_ns};
  nanosleep(&delay, nullptr);
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  jitter();
  return call(fd, buffer, size);
}

ssize_t preadv2(int fd, const iovec* into, int count, off_t offset, int flags) {
  static const auto call = real<ssize_t (*)(int, const iovec*, int, off_t, int)>("preadv2");
  jitter();
  return call(fd, into, count, offset, flags);
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  jitter();
  return call(fd, data, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  jitter();
  return call(fd, buffer, size, offset);
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static const auto call =
      real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  jitter();
  return call(fds, count, timeout, mask);
}

int open(const char* path, int flags, ...) {
  static const auto call = real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  jitter();
  return call(path, flags, mode);
}

int close(int fd) {
  static const auto call = real<int (*)(int)>("close");
  jitter();
  return call(fd);
}

int tcsetattr(int fd, int when, const termios* settings) {
  static const auto call = real<int (*)(int, int, const termios*)>("tcsetattr");
  jitter();
  return call(fd, when, settings);
}

}  // extern "C"

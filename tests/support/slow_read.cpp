// A preload library that plays a slow medium (a network file system, a FUSE
// file whose reads take seconds): every read of the file QUIBLTON_SLOW_READ
// names waits QUIBLTON_SLOW_READ_MS milliseconds first, with every signal
// held back meanwhile, as the kernel holds back a caught signal while such a
// read waits for its server. Only a signal that ends the process cuts the
// wait short. When the first slow read begins it creates the file
// QUIBLTON_SLOW_READ_MARK, so that a test knows a read now waits.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool is_slow_file(int fd) {
  const char* slow = std::getenv("QUIBLTON_SLOW_READ");
  if (slow == nullptr || *slow == 0) return false;
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = 0;
  return std::strcmp(target, slow) == 0;
}

void wait_as_a_slow_medium(int fd) {
  if (!is_slow_file(fd)) return;
  const int saved_errno = errno;
  if (const char* mark = std::getenv("QUIBLTON_SLOW_READ_MARK"); mark != nullptr && *mark != 0) {
    const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
  }
  const char* ms = std::getenv("QUIBLTON_SLOW_READ_MS");
  const long wait_ms = ms != nullptr ? std::strtol(ms, nullptr, 10) : 3000;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  timespec left{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto call = real<ssize_t (*)(int, void*, size_t)>("read");
  wait_as_a_slow_medium(fd);
  return call(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  wait_as_a_slow_medium(fd);
  return call(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  static const auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  wait_as_a_slow_medium(fd);
  return call(fd, buffer, size, offset);
}

}  // extern "C"

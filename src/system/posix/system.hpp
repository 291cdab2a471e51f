#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/scoped_calls.hpp"

// The calls of the text file and of the console's POSIX layer on files and
// the terminal go through this seam, so that a test can make any one of them
// fail; setting up signals and threads (sigaction, the masks, the affinity),
// the readahead's advice and the mapping that mincore reads do not, as no
// test needs those to fail. EINTR is retried here and nowhere else; before
// each retry the layer above acts on the pending signals (the signal hooks),
// so that a call blocked on a FIFO or a terminal ends promptly on the break
// key. The one exception is poll, which returns on a signal: the line reader
// waits in it and must act on a window change or a resume at once. The seam
// calls nothing above it but its hooks.
namespace quiblton::system {

struct SystemCalls {
  int (*open)(const char* path, int flags);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fstat)(int fd, struct stat* status);
  int (*close)(int fd);
  int (*tcgetattr)(int fd, termios* modes);
  int (*tcsetattr)(int fd, int when, const termios* modes);
  int (*tcflush)(int fd, int queue);
  // The terminal's foreground process group; it never waits, so never EINTR.
  pid_t (*tcgetpgrp)(int fd);
  int (*get_window_size)(int fd, winsize* size);
  // ppoll: while it waits, the signal mask is `mask` (nullptr: unchanged).
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* mask);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  // A read from the position that never waits: only what the page cache
  // holds now (preadv2 with RWF_NOWAIT); -1 where the read would wait, or
  // where the file system cannot tell (FUSE, a network file system).
  ssize_t (*read_at_once)(int fd, void* buffer, std::size_t size);  // null: none, read() it is
  // How many pages of [offset, offset + length) the page cache holds
  // (cachestat, Linux 6.5), for the threads that read a big file around the
  // cache; -1 with ENOSYS where the kernel has no such call, EPERM where it
  // tells only the file's owner or a writer (newer kernels).
  std::int64_t (*cached_pages)(int fd, off_t offset, std::size_t length);
};

// The calls of the operating system itself.
const SystemCalls& real_system_calls();

// The calls in use. Signal handlers call these directly, without the retry.
const SystemCalls& system_calls();

// Installs calls (for tests) and returns the ones they replace.
SystemCalls replace_system_calls(const SystemCalls& calls);

// While it lives, the calls it was given are in use; then the previous ones.
using ScopedSystemCalls = ScopedCalls<SystemCalls, replace_system_calls>;

// What the layer that handles the signals gives the seam when it installs its
// handlers. By default nothing is done and no signal is held back.
struct SignalHooks {
  // Before a call interrupted by a signal is retried: the break key ends the
  // program there.
  void (*act_on_pending)() = nullptr;
  // Held back while the program works and taken only while read_when_ready
  // waits for bytes.
  sigset_t waited{};
  // Before a read that never waits for bytes but may take seconds (a regular
  // file on a slow medium), and once the file is closed: the signals are
  // taken on another thread meanwhile, so that they act at once.
  void (*slow_reads_begin)() = nullptr;
  void (*slow_reads_end)() = nullptr;
};
void set_signal_hooks(const SignalHooks& hooks);

// The calls through the seam, EINTR retried.
namespace sys {
int open(const char* path, int flags);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t write(int fd, const void* data, std::size_t size);
int fstat(int fd, struct stat* status);
// A close interrupted by a signal has still closed the descriptor on Linux,
// so EINTR counts as success and is never retried.
int close(int fd);
int tcgetattr(int fd, termios* modes);
int tcsetattr(int fd, int when, const termios* modes);
int tcflush(int fd, int queue);
int get_window_size(int fd, winsize* size);
// Not retried: -1 with EINTR when a signal came while it waited.
int poll(pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* mask);
// A read that may wait for ever (a FIFO, a terminal, a device): the waited
// signals are taken only while it waits for bytes, so that a break key
// pressed just before the wait ends the program instead of waiting with it.
ssize_t read_when_ready(int fd, void* buffer, std::size_t size);
// A read that never waits (read_at_once), or -1 with EAGAIN where it would
// wait or the read at once fails: a read() then says what happens.
ssize_t read_at_once(int fd, void* buffer, std::size_t size);
// For the threads that read regions of the file. They block every signal, so
// EINTR is only retried here: the pending signals are the main thread's.
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
// cached_pages, as it is: it cannot be interrupted.
std::int64_t cached_pages(int fd, off_t offset, std::size_t length);

// The slow-read hooks, when they are set.
void slow_reads_begin();
void slow_reads_end();

// Writes all of data, looping on partial writes. False on the first error.
bool write_all(int fd, std::string_view data);
}  // namespace sys

}  // namespace quiblton::system

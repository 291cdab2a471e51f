#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program.hpp"
#include "support/text.hpp"
#include "terminal_session.hpp"

// What the end-to-end tests of faults, signals, the break key and strange
// inputs share.
namespace quiblton::e2e {

// The deadline of an end that must come at once (the break key, a signal or
// a failure while reads wait for seconds or for ever): far beyond what a
// loaded machine or wine takes to end the program, far below the 8 s that a
// read of the fault library's slow medium waits, so that a program that
// waits for its reads to end misses it.
inline constexpr Clock::duration kEndsAtOnce = 2s;

inline ::testing::AssertionResult settings_restored(const TerminalSession& session) {
  if (same_settings(session.settings_at_start(), session.settings())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "terminal settings at start: " << describe(session.settings_at_start())
         << "\nnow: " << describe(session.settings());
}

// The state letter of /proc/PID/stat: R running, S sleeping, T stopped...
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// The threads of a process, with the state letter of each.
inline std::string thread_states(pid_t pid) {
  std::string states;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    states += process_state(static_cast<pid_t>(std::stoi(task.path().filename().string())));
  }
  return states;
}

// The main thread and both readers run.
inline ::testing::AssertionResult reads_on_threads(TerminalSession& session) {
  return session.wait_for([&] { return thread_states(session.pid()).size() >= 3; },
                          "the main thread and two reading threads");
}

// The program sleeps in a blocking call: several samples in a row find it
// asleep, which a program spinning on a call that keeps failing never is.
inline ::testing::AssertionResult keeps_sleeping(pid_t pid) {
  const auto end = Clock::now() + kDefaultDeadline;
  int asleep = 0;
  std::string seen;
  while (Clock::now() < end) {
    const char state = process_state(pid);
    seen += state;
    asleep = state == 'S' ? asleep + 1 : 0;
    if (asleep == 8) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(10ms);
  }
  return ::testing::AssertionFailure() << "never asleep for long; states seen: " << seen;
}

// A FIFO the test writes to while the program reads it, so that a count lasts
// as long as the test wants. The write end is opened once the program has
// opened the read end.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    // A program that ended early must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    if (::mkfifo(path_.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path_;
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo() { close(); }

  const std::filesystem::path& path() const { return path_; }

  // False when no reader came before the deadline.
  bool open_for_writing() {
    const auto end = Clock::now() + kDefaultDeadline;
    while (Clock::now() < end) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) {
        ::fcntl(fd_, F_SETFL, 0);
        return true;
      }
      if (errno != ENXIO) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  bool write(std::string_view bytes) { return test_support::write_all(fd_, bytes); }

  // The bytes written that the program has not read yet; -1 when unknown.
  int unread() const {
    int count = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
  }

  // The end of the text for the program.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Far more than any test waits for: the count is still running whenever the
// test acts. A hole but for its size, so it takes no room on the disk.
inline constexpr long long kSparseSize = 64LL << 30;

inline std::filesystem::path sparse_file(const TempDir& dir) {
  const std::filesystem::path path = dir.path() / "sparse";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, kSparseSize), 0);
  ::close(fd);
  return path;
}

// The count of sparse_file() on threads has begun: its size shown, and the
// readers running.
inline ::testing::AssertionResult counts_the_sparse_file_on_threads(TerminalSession& session) {
  if (auto shown = session.wait_for_row(3, size_row(kSparseSize)); !shown) return shown;
  return reads_on_threads(session);
}

// The program on two of the test's processors: still several threads, and the
// machine not flooded with page cache while the test waits.
inline SessionOptions on_two_processors(const std::filesystem::path& directory,
                                        std::vector<std::string> arguments) {
  SessionOptions options = program_in(directory, std::move(arguments));
  options.before_exec = [] {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE} && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof two, &two);
  };
  return options;
}

inline bool two_processors() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  return sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_COUNT(&mine) >= 2;
}

// The program started with the fault library (tests/support/faults.cpp)
// preloaded and `setting` in its environment; none where the library cannot
// be preloaded (an emulator, a cross build).
inline std::optional<SessionOptions> with_faults(const std::filesystem::path& directory,
                                                 const std::vector<std::string>& arguments,
                                                 const std::string& setting) {
  if (std::string_view(QUIBLTON_FAULTS_LIBRARY).empty() || !launcher().empty()) return {};
  SessionOptions options = program_in(directory, arguments);
  options.environment.push_back(std::string("LD_PRELOAD=") + QUIBLTON_FAULTS_LIBRARY);
  options.environment.push_back(setting);
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's runtime then comes after the preloaded library.
  options.environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
  options.stdout_to = SessionOptions::Stdout::pipe;
  return options;
}

using test_support::repeat;

inline bool echoes(const termios& settings) { return (settings.c_lflag & ECHO) != 0; }

// Opens the FIFO the program counts and writes 60 words in one write: the
// first block shows the end of the first chunk, line 9, 18 words.
inline ::testing::AssertionResult first_block_of_a_fifo(TerminalSession& session, Fifo& fifo) {
  if (!fifo.open_for_writing()) return ::testing::AssertionFailure() << "no reader of the FIFO";
  if (!fifo.write(repeat("one two\r\n", 30))) {
    return ::testing::AssertionFailure() << "the FIFO not written";
  }
  return session.wait_for_row(5, words_row(18));
}

// Feeds the FIFO a line at a time until `drawn` holds: a block is drawn only
// 50 ms after the last one, so the count must still be going on by then.
inline ::testing::AssertionResult feed_until(TerminalSession& session, Fifo& fifo, long long& words,
                                             const std::function<bool()>& drawn,
                                             std::string_view what) {
  return session.wait_for(
      [&] {
        if (drawn()) return true;
        if (fifo.write("one two\r\n")) words += 2;
        return false;
      },
      what);
}

}  // namespace quiblton::e2e

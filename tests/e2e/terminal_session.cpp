#include "terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/deadline.hpp"
#include "support/file.hpp"

namespace quiblton::e2e {
namespace {

using test_support::Spawn;
using test_support::SpawnOptions;

SpawnOptions spawn_options(const SessionOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("TerminalSession: empty argv");
  SpawnOptions spawn;
  spawn.argv = options.argv;
  spawn.environment = options.environment;
  spawn.working_directory = options.working_directory.string();
  spawn.terminal = true;
  spawn.columns = options.columns;
  spawn.rows = options.rows;
  if (options.stdin_from_dev_null) spawn.in = SpawnOptions::Stream::dev_null;
  switch (options.stdout_to) {
    case SessionOptions::Stdout::terminal:
      break;
    case SessionOptions::Stdout::pipe:
      spawn.out = SpawnOptions::Stream::pipe;
      break;
    case SessionOptions::Stdout::file:
      spawn.out = SpawnOptions::Stream::file;
      spawn.out_file = options.stdout_file.string();
      break;
  }
  spawn.written_before = options.written_before;
  spawn.background = options.in_background;
  spawn.before_exec = options.before_exec;
  return spawn;
}

// Wine 8's console starts a thread to read the terminal at the first request
// for input. When the console ends while that thread is still starting, the
// ending thread has closed its socket to the wine server and the starting
// thread's first pipe takes that number: its sendmsg fails, and it prints
// this line on the console's standard error, the test's terminal, as the
// console's last words (only the first part when the process ended between
// its two writes).
constexpr std::string_view kWineRaceStart = "wine client error:";
// The socket's number is taken by the pipe, or left closed when a lower one
// was free.
constexpr std::string_view kWineRaceEnds[] = {": sendmsg: Socket operation on non-socket\r\n",
                                              ": sendmsg: Bad file descriptor\r\n", ": "};

// The length of the race line that ends `text`, or 0.
std::size_t wine_race_line_at_end(std::string_view text) {
  for (const std::string_view end : kWineRaceEnds) {
    if (!text.ends_with(end)) continue;
    std::string_view rest = text.substr(0, text.size() - end.size());
    std::size_t digits = 0;
    while (digits < rest.size() && digits <= 8 &&
           std::isxdigit(static_cast<unsigned char>(rest[rest.size() - 1 - digits])) != 0) {
      ++digits;
    }
    if (digits == 0 || digits > 8) continue;
    rest.remove_suffix(digits);
    if (rest.ends_with(kWineRaceStart)) return kWineRaceStart.size() + digits + end.size();
  }
  return 0;
}

}  // namespace

std::vector<std::string> default_environment() {
  return {"LANG=C.UTF-8", "TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin"};
}

TerminalSession::TerminalSession(SessionOptions options)
    : vt_(std::make_unique<test_support::TerminalScreen>(options.columns, options.rows)),
      columns_(options.columns),
      rows_(options.rows),
      answers_queries_(options.answers_queries),
      wine_console_(options.wine_console),
      stdout_to_(options.stdout_to),
      stdout_file_(options.stdout_file) {
  spawn_ = std::make_unique<Spawn>(spawn_options(options));
  // Answers to the terminal's queries go back to the program, as a terminal's would.
  vt_->answer_with([this](std::string_view answer) {
    if (answers_queries_ && spawn_->master() >= 0) {
      test_support::write_all(spawn_->master(), answer);
    }
  });
}

TerminalSession::~TerminalSession() = default;

void TerminalSession::feed(const char* bytes, std::size_t length) {
  raw_.append(bytes, length);
  vt_->show(std::string_view(bytes, length));
}

// Wine's race line, if it is the last output, leaves the screen: the screen
// is drawn again from every byte but it.
void TerminalSession::end_of_output() {
  if (!wine_console_ || resized_) return;
  const std::size_t line = wine_race_line_at_end(raw_);
  if (line == 0) return;
  auto screen = std::make_unique<test_support::TerminalScreen>(columns_, rows_);
  screen->show(std::string_view(raw_).substr(0, raw_.size() - line));
  vt_ = std::move(screen);
  ++wine_exit_race_lines_;
  std::string kept_off = raw_.substr(raw_.size() - line);
  if (kept_off.ends_with("\r\n")) kept_off.resize(kept_off.size() - 2);
  std::fprintf(stderr, "note: wine's console lost its exit race; kept off the screen: \"%s\"\n",
               kept_off.c_str());
}

// Waits up to `timeout` for output, then takes all that is there.
void TerminalSession::pump(Clock::duration timeout) {
  const int master = master_ended_ ? -1 : spawn_->master();
  const std::array<int, 3> fds_wanted = {master, spawn_->output(), spawn_->reports()};
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  for (const int fd : fds_wanted) {
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  }
  const int ready = ::poll(fds.data(), count, test_support::poll_timeout(timeout));
  if (ready <= 0) return;
  std::array<char, 65536> buffer{};
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == spawn_->reports()) {
      spawn_->take_reports();
      continue;
    }
    const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
    if (n > 0) {
      const auto length = static_cast<std::size_t>(n);
      if (fds[i].fd == master) {
        feed(buffer.data(), length);
      } else {
        stdout_pipe_text_.append(buffer.data(), length);
      }
    } else if (n == 0 || errno != EINTR) {
      // The master reads EIO once the last holder of the slave closed it.
      if (fds[i].fd == master) {
        master_ended_ = true;
        end_of_output();
      } else {
        spawn_->close_output();
      }
    }
  }
}

bool TerminalSession::running() { return spawn_->running(); }

bool TerminalSession::stopped() { return spawn_->stopped(); }

::testing::AssertionResult TerminalSession::wait_for(const std::function<bool()>& predicate,
                                                     std::string_view what,
                                                     Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (predicate()) return ::testing::AssertionSuccess();
    if (master_ended_ && !running()) {
      return ::testing::AssertionFailure() << "the program ended (" << spawn_->status()->describe()
                                           << ") before " << what << "\nscreen:\n"
                                           << screen();
    }
    const auto now = Clock::now();
    if (now >= end) {
      return ::testing::AssertionFailure() << "timed out waiting for " << what << "\nscreen:\n"
                                           << screen();
    }
    pump(std::min<Clock::duration>(end - now, 50ms));
  }
}

::testing::AssertionResult TerminalSession::wait_for_text(std::string_view text,
                                                          Clock::duration deadline) {
  return wait_for(
      [&] {
        for (int r = 1; r <= rows_; ++r) {
          if (row(r).find(text) != std::string::npos) return true;
        }
        return false;
      },
      "the text \"" + std::string(text) + "\" on the screen", deadline);
}

::testing::AssertionResult TerminalSession::wait_for_row(int r, std::string_view text,
                                                         Clock::duration deadline) {
  return wait_for([&] { return row(r) == text; },
                  "row " + std::to_string(r) + " to read \"" + std::string(text) + "\"", deadline);
}

ExitStatus TerminalSession::wait_exit(Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  // The time left is taken once a round: read twice, it could be past the
  // deadline the second time although it was not the first.
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (!running() && master_ended_) {
      // After the end, the pipe may only be held by an escaped grandchild.
      if (spawn_->output() >= 0) pump(std::min<Clock::duration>(end - now, 50ms));
      if (spawn_->output() >= 0) continue;
      return *spawn_->status();
    }
    pump(std::min<Clock::duration>(end - now, 20ms));
  }
  // Kills the program if it still runs.
  return spawn_->wait(Clock::now());
}

bool TerminalSession::wait_stopped(Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (stopped()) return true;
    if (!running() || Clock::now() >= end) return false;
    pump(std::min<Clock::duration>(end - Clock::now(), 10ms));
  }
}

std::string TerminalSession::row(int r) const { return vt_->row_text(r); }

std::string TerminalSession::screen() const {
  std::ostringstream out;
  for (const std::string& line : scrolled_off()) out << "   ^|" << line << "\n";
  for (int r = 1; r <= rows_; ++r) {
    out << (r < 10 ? " " : "") << r << " |" << row(r) << "\n";
  }
  const auto [cursor_row, cursor_column] = cursor();
  out << "cursor at row " << cursor_row << ", column " << cursor_column;
  return out.str();
}

std::pair<int, int> TerminalSession::cursor() const { return {vt_->row(), vt_->column()}; }

std::string TerminalSession::stdout_text() const {
  if (stdout_to_ == SessionOptions::Stdout::file) return test_support::read_file(stdout_file_);
  return stdout_pipe_text_;
}

void TerminalSession::send(std::string_view bytes) {
  if (spawn_->master() >= 0) test_support::write_all(spawn_->master(), bytes);
}

int TerminalSession::typed_waiting() const {
  if (spawn_->master() < 0) return 0;
  const int slave = ::open(spawn_->slave_name().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return 0;
  int waiting = 0;
  if (ioctl(slave, FIONREAD, &waiting) != 0) waiting = 0;
  ::close(slave);
  return waiting;
}

void TerminalSession::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  resized_ = true;
  vt_->resize(columns, rows);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (spawn_->master() >= 0) ioctl(spawn_->master(), TIOCSWINSZ, &size);
}

bool TerminalSession::signal(int signal_number) { return spawn_->signal(signal_number); }

pid_t TerminalSession::foreground_group() const {
  return spawn_->master() >= 0 ? tcgetpgrp(spawn_->master()) : -1;
}

void TerminalSession::hang_up() {
  spawn_->close_master();
  master_ended_ = true;
}

termios TerminalSession::settings() const {
  termios now{};
  // On Linux the master reports the settings of its slave.
  if (spawn_->master() < 0 || tcgetattr(spawn_->master(), &now) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcgetattr");
  }
  return now;
}

void TerminalSession::set_settings(const termios& settings) {
  // As tcgetattr, tcsetattr on the master sets its slave.
  if (spawn_->master() < 0 || tcsetattr(spawn_->master(), TCSANOW, &settings) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcsetattr");
  }
}

PlainRun run_without_terminal(const std::vector<std::string>& argv, std::string_view input,
                              const std::filesystem::path& working_directory,
                              std::vector<std::string> environment, Clock::duration deadline) {
  SpawnOptions options;
  options.argv = argv;
  options.environment = std::move(environment);
  options.working_directory = working_directory.string();
  options.in = SpawnOptions::Stream::pipe;
  options.out = SpawnOptions::Stream::pipe;
  options.err = SpawnOptions::Stream::pipe;
  options.input = std::string(input);
  Spawn child(options);
  const auto end = Clock::now() + deadline;
  PlainRun run;
  std::array<pollfd, 2> fds{{{child.output(), POLLIN, 0}, {child.errors(), POLLIN, 0}}};
  std::array<char, 65536> buffer{};
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < end) {
    if (::poll(fds.data(), fds.size(), test_support::poll_timeout_until(end)) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
      }
    }
  }
  run.status = child.wait(end);
  return run;
}

int occurrences(std::string_view text, std::string_view needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace quiblton::e2e

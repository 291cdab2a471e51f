#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/deadline.hpp"
#include "support/hex.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal_screen.hpp"

// A program run on a pseudo-terminal whose screen is played by libvterm, so
// that end-to-end tests can look at rows, cursor and exit status the way a
// user would see them. Nothing here knows the program under test.
namespace quiblton::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test_support::kDefaultDeadline;

using test_support::ExitStatus;

// The environment the program gets unless a test says otherwise: a UTF-8
// locale and a common terminal type, nothing inherited.
std::vector<std::string> default_environment();

// Tests fill these with designated initializers, so the fields keep their order.
struct SessionOptions {
  std::vector<std::string> argv;  // argv[0] is the path of the program
  std::vector<std::string> environment = default_environment();
  std::filesystem::path working_directory;  // empty: the test's own
  int columns = 80;
  int rows = 25;
  enum class Stdout { terminal, pipe, file };
  Stdout stdout_to = Stdout::terminal;
  std::filesystem::path stdout_file;  // for Stdout::file: created or truncated
  bool stdin_from_dev_null = false;   // stdin redirected away from the terminal
  // Written to the terminal by the child before the program starts, as a shell
  // or an earlier command would have left it (use CR LF for line ends).
  std::string written_before;
  // The program starts as a job in the background (`program &`): the
  // terminal's foreground group is the session leader's, as a shell's is.
  bool in_background = false;
  // Runs in the child just before exec, after the terminal is set up (for
  // instance to drop privileges). Must only make system calls.
  std::function<void()> before_exec;
  // Whether the terminal answers queries (the cursor position, say); some
  // never do. A test can still send an answer of its own with send().
  bool answers_queries = true;
  // The program runs on wine's console (README, Windows): the line wine's
  // console prints when it loses a race of its own as it ends is kept off the
  // screen, exactly that line and only as the very last output, and counted.
  bool wine_console = false;
};

class TerminalSession {
 public:
  explicit TerminalSession(SessionOptions options);
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession();  // kills the child if it still runs

  // Text of a 1-based row, UTF-8, trailing blanks trimmed.
  std::string row(int row) const;
  // Every row, numbered, with the cursor position: for failure messages.
  std::string screen() const;
  // Lines that scrolled off the top, oldest first, trimmed like rows.
  const std::vector<std::string>& scrolled_off() const { return vt_->scrolled_off(); }
  // 1-based {row, column}.
  std::pair<int, int> cursor() const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The window title set by the program, if any, and the bells it rang.
  const std::string& title() const { return vt_->title(); }
  int bells() const { return vt_->bells(); }

  // Every byte the terminal received, in order.
  const std::string& raw() const { return raw_; }
  // How many of wine's exit-race lines were kept off the screen (see
  // SessionOptions::wine_console); they stay in raw().
  int wine_exit_race_lines() const { return wine_exit_race_lines_; }
  // What reached standard output when it was redirected to a pipe or a file.
  std::string stdout_text() const;

  // Keys, as the terminal would send them.
  void send(std::string_view bytes);
  // Changes the window size; the kernel sends SIGWINCH to the foreground group.
  void resize(int columns, int rows);
  // False when the signal could not be sent (kill's errno kept).
  bool signal(int signal_number);
  // Closes the master side, as when a terminal window is closed. The screen
  // keeps what arrived before.
  void hang_up();
  // The program's pid; it runs as a job in a process group of its own, the
  // terminal's foreground group unless started in the background.
  pid_t pid() const { return spawn_->pid(); }

  // As a shell's `fg` with the program running (no SIGCONT: a shell sends
  // one only to a stopped job), or the shell taking the terminal back as
  // when the program stopped: the foreground group becomes the program's or
  // the session leader's. False when that could not be done.
  bool to_foreground() { return spawn_->give_terminal(test_support::Spawn::Foreground::job); }
  bool to_background() { return spawn_->give_terminal(test_support::Spawn::Foreground::keeper); }
  // How often the program was stopped so far, and by which signal the last
  // time (0: never).
  int stops() { return spawn_->stops(); }
  int last_stop_signal() const { return spawn_->last_stop_signal(); }
  // The terminal's foreground process group, as its master side reads it.
  pid_t foreground_group() const;

  // Reads the terminal until the predicate holds or the deadline passes (or
  // the program ended and nothing more can arrive). The failure names `what`
  // and shows the screen.
  ::testing::AssertionResult wait_for(const std::function<bool()>& predicate, std::string_view what,
                                      Clock::duration deadline = kDefaultDeadline);
  ::testing::AssertionResult wait_for_text(std::string_view text,
                                           Clock::duration deadline = kDefaultDeadline);
  ::testing::AssertionResult wait_for_row(int row, std::string_view text,
                                          Clock::duration deadline = kDefaultDeadline);

  // Waits for the end, reading the terminal meanwhile; once it ended, the rest
  // of its output is on the screen. On timeout the child is killed and the
  // result is timed_out.
  ExitStatus wait_exit(Clock::duration deadline = kDefaultDeadline);
  // Waits until the child is stopped (job control). False on timeout.
  bool wait_stopped(Clock::duration deadline = kDefaultDeadline);
  bool running();
  bool stopped();

  // Bytes typed that the terminal holds for a reader, in canonical mode only
  // those of whole lines. Sent keys are echoed or not when they get here, a
  // little after send() returns.
  int typed_waiting() const;

  // Terminal settings of the pseudo-terminal as the child found them, and now.
  const termios& settings_at_start() const { return spawn_->settings_at_start(); }
  termios settings() const;
  // Changes them from outside, as a shell does while the program is stopped.
  void set_settings(const termios& settings);

 private:
  void pump(Clock::duration timeout);
  void feed(const char* bytes, std::size_t length);
  void end_of_output();

  std::unique_ptr<test_support::TerminalScreen> vt_;
  std::unique_ptr<test_support::Spawn> spawn_;
  int columns_;
  int rows_;
  bool answers_queries_;
  bool master_ended_ = false;
  bool wine_console_;
  std::string raw_;
  bool resized_ = false;
  int wine_exit_race_lines_ = 0;
  std::string stdout_pipe_text_;
  SessionOptions::Stdout stdout_to_;
  std::filesystem::path stdout_file_;
};

using test_support::describe;
using test_support::same_settings;

// A run with no controlling terminal at all: a new session, standard input,
// output and error on pipes.
struct PlainRun {
  std::string out;
  std::string err;
  ExitStatus status;
};
PlainRun run_without_terminal(const std::vector<std::string>& argv, std::string_view input = {},
                              const std::filesystem::path& working_directory = {},
                              std::vector<std::string> environment = default_environment(),
                              Clock::duration deadline = kDefaultDeadline);

using ::quiblton::test_support::TempDir;

// Counts the non-overlapping occurrences of needle in text.
int occurrences(std::string_view text, std::string_view needle);
using ::quiblton::test_support::hex;

}  // namespace quiblton::e2e

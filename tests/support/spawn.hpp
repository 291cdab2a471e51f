#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/deadline.hpp"

// The one way the tests start a child: fork, pipes, a keeper process that
// plays the shell, and waits that keep their deadlines. The keeper reports
// every change of the child's state through a pipe, so that waiting for the
// child is a poll with a timeout, never a blocking waitpid or a sleep.
namespace quiblton::test_support {

// How a child ended.
struct ExitStatus {
  enum class Kind { exited, signalled, timed_out };
  Kind kind = Kind::timed_out;
  int value = 0;  // exit code or signal number

  static ExitStatus code(int value) { return {Kind::exited, value}; }
  static ExitStatus signal(int value) { return {Kind::signalled, value}; }
  static ExitStatus from_wait(int wait_status);

  std::string describe() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
  friend void PrintTo(const ExitStatus& status, std::ostream* out) { *out << status.describe(); }
};

struct SpawnOptions {
  // The child runs `body` when it is set (returning from it exits 0, an
  // exception exits 200), and otherwise executes argv[0] with `environment`.
  std::function<void()> body;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string working_directory;  // empty: the test's own
  // With a terminal, the keeper leads a session on a fresh pseudo-terminal of
  // this size and runs the child as its foreground job in a process group of
  // its own, as a shell with job control does: job control works as for a
  // user, and a hang-up of the terminal reaches the child. Without, the child
  // runs in a new session with no controlling terminal at all.
  bool terminal = false;
  // With a terminal: the job starts in the background, as `program &` from a
  // shell, and the terminal's foreground group stays the keeper's.
  bool background = false;
  int columns = 80;
  int rows = 25;
  // Where each standard stream of the child goes. The terminal is only there
  // with `terminal`; `pipe` is read (or, for input, written) by the test.
  enum class Stream { terminal, pipe, dev_null, file };
  Stream in = Stream::terminal;
  Stream out = Stream::terminal;
  Stream err = Stream::terminal;
  std::string out_file;  // for out == file: created or truncated
  // Written to the input pipe before the child starts, then the pipe is
  // closed, unless keep_input_open. Small: it must fit in the pipe.
  std::string input;
  bool keep_input_open = false;
  // Written by the child to the terminal before its body or exec.
  std::string written_before;
  // Runs in the child just before its body or exec. Only system calls.
  std::function<void()> before_exec;
};

class Spawn {
 public:
  explicit Spawn(const SpawnOptions& options);
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  // Kills the child if it still runs and reaps the keeper, within a deadline.
  ~Spawn();

  pid_t pid() const { return pid_; }
  // The pseudo-terminal's master side and the slave's name (with a terminal).
  int master() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }
  // The terminal's settings before the child started.
  const termios& settings_at_start() const { return settings_at_start_; }
  // The test's ends of the pipes, -1 where there is none.
  int input() const { return input_; }
  int output() const { return output_; }
  int errors() const { return errors_; }
  // Readable when the keeper has a report; then take_reports().
  int reports() const { return reports_; }

  void close_input();
  void close_master();
  // An end of a pipe that reached end of file.
  void close_output();
  void close_errors();

  // Takes the keeper's reports that are there, without waiting.
  void take_reports();
  bool running();
  bool stopped();
  // The end, once reported.
  const std::optional<ExitStatus>& status() const { return status_; }

  // Waits for a report until the deadline.
  void wait_for_report(Clock::time_point deadline);
  // Waits for the end until the deadline; there, kills the child and reports
  // timed_out.
  ExitStatus wait(Clock::time_point deadline);

  // False when the signal could not be sent (kill's errno kept).
  bool signal(int signal_number);

  // As a shell does with job control, the keeper makes the job's process
  // group the terminal's foreground group (fg; a shell sends no SIGCONT to a
  // job that runs), or its own (a shell taking the terminal back). True once
  // done, false when it could not be done before the deadline.
  enum class Foreground { job, keeper };
  bool give_terminal(Foreground to);

  // How often the child was stopped (job control) so far, and by which
  // signal the last time (0: never).
  int stops();
  int last_stop_signal() const { return last_stop_signal_; }

 private:
  pid_t keeper_ = -1;
  pid_t pid_ = -1;
  int master_ = -1;
  std::string slave_name_;
  termios settings_at_start_{};
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  int reports_ = -1;
  int commands_ = -1;  // to the keeper, which answers on it
  bool stopped_ = false;
  int stops_ = 0;
  int last_stop_signal_ = 0;
  std::optional<ExitStatus> status_;
};

// Reads what is there within the time left and appends it; false at end of
// file, on an error (a master whose slave is gone reads EIO) or at the
// deadline.
bool read_some(int fd, std::string& into, Clock::time_point deadline);
// Reads until `until` has appeared in `into` (or, when it is empty, until end
// of file), or the deadline passed.
void drain(int fd, std::string& into, std::string_view until, Clock::time_point deadline);
// Writes all of bytes, retrying on EINTR; false on an error.
bool write_all(int fd, std::string_view bytes);

// Waits on a condition until the deadline, never a bare sleep.
bool eventually(const std::function<bool()>& condition, Clock::time_point deadline);

// True when the two settings agree in every flag and control character.
bool same_settings(const termios& a, const termios& b);
std::string describe(const termios& settings);

}  // namespace quiblton::test_support

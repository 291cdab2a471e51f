#include "terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/file.hpp"

namespace quiblton::e2e {
namespace {

[[noreturn]] void fail_system(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// execve wants char* arrays; the strings must outlive the exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child must not inherit ignored or blocked signals from whatever runs
// the tests (a background shell ignores SIGINT, for instance).
void reset_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    std::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The keeper's job, for its SIGHUP handler.
volatile pid_t keeper_job = -1;

void pass_hang_up_on(int) {
  kill(keeper_job, SIGHUP);
  kill(keeper_job, SIGCONT);
}

// The descriptors the parent makes must not be 0 to 2, which a child
// overwrites with its standard streams; they are when the tests run with
// those streams closed.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) fail_system("fcntl");
  ::close(fd);
  return moved;
}

void make_pipe(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) fail_system("pipe2");
  ends[0] = above_standard_streams(ends[0]);
  ends[1] = above_standard_streams(ends[1]);
}

bool read_exactly(int fd, void* data, std::size_t length) {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = ::read(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void child_failed(const char* what) {
  const std::string message =
      std::string("terminal_session: ") + what + ": " + std::strerror(errno) + "\r\n";
  write_all(STDERR_FILENO, message);
  _exit(127);
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Cells as text; the cell after a double-width character is skipped.
std::string cells_text(int count, const std::function<VTermScreenCell(int)>& cell_at) {
  std::string text;
  for (int col = 0; col < count;) {
    const VTermScreenCell cell = cell_at(col);
    if (cell.chars[0] == 0 || cell.chars[0] == static_cast<std::uint32_t>(-1)) {
      text += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        append_utf8(text, cell.chars[i]);
      }
    }
    col += cell.width > 0 ? cell.width : 1;
  }
  return rtrim(text);
}

}  // namespace

struct TerminalSession::Screen {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
};

struct ScreenCallbacks {
  static TerminalSession& session(void* user) { return *static_cast<TerminalSession*>(user); }

  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_TITLE && value->string != nullptr) session(user).title_ = value->string;
    return 1;
  }
  static int bell(void* user) {
    ++session(user).bells_;
    return 1;
  }
  static int sb_pushline(int cols, const VTermScreenCell* cells, void* user) {
    session(user).scrolled_off_.push_back(
        cells_text(cols, [cells](int col) { return cells[col]; }));
    return 1;
  }
  // Answers to the terminal's queries go back to the program, as a terminal's would.
  static void output(const char* bytes, std::size_t length, void* user) {
    TerminalSession& s = session(user);
    if (s.master_ >= 0) write_all(s.master_, std::string_view(bytes, length));
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,  // damage
    nullptr,  // moverect
    nullptr,  // movecursor
    &ScreenCallbacks::settermprop,
    &ScreenCallbacks::bell,
    nullptr,  // resize
    &ScreenCallbacks::sb_pushline,
    nullptr,  // sb_popline
};
}  // namespace

ExitStatus ExitStatus::from_wait(int wait_status) {
  if (WIFEXITED(wait_status)) return code(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return signal(WTERMSIG(wait_status));
  return {};
}

std::string ExitStatus::describe() const {
  switch (kind) {
    case Kind::exited:
      return "exit status " + std::to_string(value);
    case Kind::signalled:
      return std::string("killed by signal ") + std::to_string(value) + " (" + strsignal(value) +
             ")";
    case Kind::timed_out:
      return "still running at the deadline (killed)";
  }
  return "?";
}

std::vector<std::string> default_environment() {
  return {"LANG=C.UTF-8", "TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin"};
}

TerminalSession::TerminalSession(SessionOptions options)
    : columns_(options.columns),
      rows_(options.rows),
      stdout_to_(options.stdout_to),
      stdout_file_(options.stdout_file) {
  if (options.argv.empty()) throw std::invalid_argument("TerminalSession: empty argv");

  vt_ = new Screen;
  vt_->vt = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_->vt, 1);
  vterm_output_set_callback(vt_->vt, &ScreenCallbacks::output, this);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vterm_screen_set_callbacks(vt_->screen, &kScreenCallbacks, this);
  vterm_screen_reset(vt_->screen, 1);

  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns_);
  size.ws_row = static_cast<unsigned short>(rows_);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) fail_system("openpty");
  master_ = above_standard_streams(master_);
  slave = above_standard_streams(slave);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (tcgetattr(slave, &settings_at_start_) != 0) fail_system("tcgetattr");

  int pipe_ends[2] = {-1, -1};
  if (options.stdout_to == SessionOptions::Stdout::pipe) make_pipe(pipe_ends);

  // Everything the child needs is built before the fork.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> environment = options.environment;
  const std::vector<char*> argv_c = c_strings(argv);
  const std::vector<char*> environment_c = c_strings(environment);
  const std::string working_directory = options.working_directory.string();
  const std::string stdout_file = options.stdout_file.string();

  int status_pipe[2] = {-1, -1};
  make_pipe(status_pipe);

  // The child is a keeper that plays the login shell: it leads a new session
  // on the terminal and starts the program as a foreground job in its own
  // process group, as a shell with job control does. So the program's group
  // is not orphaned and job control (Ctrl-Z) works as for a user. The keeper
  // tells the program's pid and every change of its state through a pipe.
  keeper_ = fork();
  if (keeper_ < 0) fail_system("fork");
  if (keeper_ == 0) {
    reset_signals();
    ::close(master_);
    ::close(status_pipe[0]);
    if (setsid() < 0) child_failed("setsid");
    if (ioctl(slave, TIOCSCTTY, 0) != 0) child_failed("TIOCSCTTY");
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    ::close(slave);
    const pid_t program = fork();
    if (program < 0) child_failed("fork");
    if (program == 0) {
      ::close(status_pipe[1]);
      setpgid(0, 0);
      // A job takes the terminal itself; SIGTTOU would stop it meanwhile.
      std::signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(STDIN_FILENO, getpid());
      std::signal(SIGTTOU, SIG_DFL);
      write_all(STDOUT_FILENO, options.written_before);
      if (options.stdout_to == SessionOptions::Stdout::pipe) {
        dup2(pipe_ends[1], STDOUT_FILENO);
      } else if (options.stdout_to == SessionOptions::Stdout::file) {
        const int fd = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) child_failed("open stdout file");
        dup2(fd, STDOUT_FILENO);
        ::close(fd);
      }
      if (options.stdin_from_dev_null) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0) child_failed("open /dev/null");
        dup2(fd, STDIN_FILENO);
        ::close(fd);
      }
      if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) {
        child_failed("chdir");
      }
      if (options.before_exec) options.before_exec();
      execve(argv_c[0], argv_c.data(), environment_c.data());
      child_failed(argv_c[0]);
    }
    setpgid(program, program);
    // On a hang-up the kernel signals only the session leader; like a shell,
    // the keeper passes it on to its job and stays to report the job's end.
    // It holds no terminal descriptor, so the master sees the end of the
    // terminal when the program closes its own.
    keeper_job = program;
    std::signal(SIGHUP, &pass_hang_up_on);
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    write_all(status_pipe[1],
              std::string_view(reinterpret_cast<const char*>(&program), sizeof program));
    for (;;) {
      int wait_status = 0;
      if (waitpid(program, &wait_status, WUNTRACED | WCONTINUED) < 0) {
        if (errno == EINTR) continue;
        _exit(126);
      }
      write_all(status_pipe[1],
                std::string_view(reinterpret_cast<const char*>(&wait_status), sizeof wait_status));
      if (WIFEXITED(wait_status) || WIFSIGNALED(wait_status)) _exit(0);
    }
  }
  ::close(slave);
  ::close(status_pipe[1]);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  stdout_pipe_ = pipe_ends[0];
  status_pipe_ = status_pipe[0];
  pid_t program = -1;
  if (!read_exactly(status_pipe_, &program, sizeof program)) {
    throw std::runtime_error("TerminalSession: the program could not be started");
  }
  pid_ = program;
  fcntl(status_pipe_, F_SETFL, O_NONBLOCK);
}

TerminalSession::~TerminalSession() {
  if (pid_ > 0 && !status_) kill(pid_, SIGKILL);
  if (keeper_ > 0) {
    int wait_status = 0;
    waitpid(keeper_, &wait_status, 0);
  }
  if (status_pipe_ >= 0) ::close(status_pipe_);
  if (master_ >= 0) ::close(master_);
  if (stdout_pipe_ >= 0) ::close(stdout_pipe_);
  if (vt_ != nullptr) {
    vterm_free(vt_->vt);
    delete vt_;
  }
}

void TerminalSession::feed(const char* bytes, std::size_t length) {
  raw_.append(bytes, length);
  vterm_input_write(vt_->vt, bytes, length);
}

// Waits up to `timeout` for output, then takes all that is there.
void TerminalSession::pump(Clock::duration timeout) {
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  if (!master_ended_ && master_ >= 0) fds[count++] = {master_, POLLIN, 0};
  if (stdout_pipe_ >= 0) fds[count++] = {stdout_pipe_, POLLIN, 0};
  if (status_pipe_ >= 0) fds[count++] = {status_pipe_, POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  const int ready = ::poll(fds.data(), count, static_cast<int>(ms));
  if (ready <= 0) return;
  std::array<char, 65536> buffer{};
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == status_pipe_) {
      reap();
      continue;
    }
    const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
    if (n > 0) {
      const auto length = static_cast<std::size_t>(n);
      if (fds[i].fd == master_) {
        feed(buffer.data(), length);
      } else {
        stdout_pipe_text_.append(buffer.data(), length);
      }
    } else if (n == 0 || errno != EINTR) {
      // The master reads EIO once the last holder of the slave closed it.
      if (fds[i].fd == master_) {
        master_ended_ = true;
      } else {
        ::close(stdout_pipe_);
        stdout_pipe_ = -1;
      }
    }
  }
}

// Takes the state changes the keeper reported; with `block`, waits up to
// the timeout for one.
void TerminalSession::reap(Clock::duration timeout) {
  if (status_pipe_ < 0) return;
  if (timeout > Clock::duration::zero()) {
    pollfd fd{status_pipe_, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    ::poll(&fd, 1, static_cast<int>(ms));
  }
  int wait_status = 0;
  for (;;) {
    const ssize_t n = ::read(status_pipe_, &wait_status, sizeof wait_status);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof wait_status)) {
      if (n == 0) {  // the keeper is gone without a word: it was killed
        ::close(status_pipe_);
        status_pipe_ = -1;
        if (!status_) status_ = ExitStatus{};
      }
      return;
    }
    if (WIFSTOPPED(wait_status)) {
      stopped_ = true;
    } else if (WIFCONTINUED(wait_status)) {
      stopped_ = false;
    } else {
      status_ = ExitStatus::from_wait(wait_status);
    }
  }
}

bool TerminalSession::running() {
  reap();
  return !status_;
}

bool TerminalSession::stopped() {
  reap();
  return stopped_;
}

::testing::AssertionResult TerminalSession::wait_for(const std::function<bool()>& predicate,
                                                     std::string_view what,
                                                     Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (predicate()) return ::testing::AssertionSuccess();
    if (master_ended_ && !running()) {
      return ::testing::AssertionFailure()
             << "the program ended (" << status_->describe() << ") before " << what << "\nscreen:\n"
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
  while (Clock::now() < end) {
    if (!running() && master_ended_ && stdout_pipe_ < 0) return *status_;
    // After the end, the pipe may only be held by an escaped grandchild.
    if (!running() && master_ended_) {
      pump(std::min<Clock::duration>(end - Clock::now(), 50ms));
      if (stdout_pipe_ >= 0) continue;
      return *status_;
    }
    pump(std::min<Clock::duration>(end - Clock::now(), 20ms));
  }
  if (running()) {
    kill(pid_, SIGKILL);
    reap(kDefaultDeadline);
    status_ = ExitStatus{};
  }
  return *status_;
}

bool TerminalSession::wait_stopped(Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    reap();
    if (stopped_) return true;
    if (status_ || Clock::now() >= end) return false;
    pump(10ms);
  }
}

std::string TerminalSession::row(int r) const {
  return cells_text(columns_, [this, r](int col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vt_->screen, VTermPos{r - 1, col}, &cell);
    return cell;
  });
}

std::string TerminalSession::screen() const {
  std::ostringstream out;
  for (const std::string& line : scrolled_off_) out << "   ^|" << line << "\n";
  for (int r = 1; r <= rows_; ++r) {
    out << (r < 10 ? " " : "") << r << " |" << row(r) << "\n";
  }
  const auto [cursor_row, cursor_column] = cursor();
  out << "cursor at row " << cursor_row << ", column " << cursor_column;
  return out.str();
}

std::pair<int, int> TerminalSession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &pos);
  return {pos.row + 1, pos.col + 1};
}

std::string TerminalSession::stdout_text() const {
  if (stdout_to_ == SessionOptions::Stdout::file) return test_support::read_file(stdout_file_);
  return stdout_pipe_text_;
}

void TerminalSession::send(std::string_view bytes) {
  if (master_ >= 0) write_all(master_, bytes);
}

int TerminalSession::typed_waiting() const {
  if (master_ < 0) return 0;
  const int slave = ::open(ptsname(master_), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return 0;
  int waiting = 0;
  if (ioctl(slave, FIONREAD, &waiting) != 0) waiting = 0;
  ::close(slave);
  return waiting;
}

void TerminalSession::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vt_->vt, rows, columns);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalSession::signal(int signal_number) {
  if (pid_ > 0 && !status_) kill(pid_, signal_number);
}

void TerminalSession::hang_up() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  master_ended_ = true;
}

termios TerminalSession::settings() const {
  termios now{};
  // On Linux the master reports the settings of its slave.
  if (master_ < 0 || tcgetattr(master_, &now) != 0) fail_system("tcgetattr");
  return now;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describe(const termios& settings) {
  std::ostringstream out;
  out << std::hex << "iflag=0x" << settings.c_iflag << " oflag=0x" << settings.c_oflag
      << " cflag=0x" << settings.c_cflag << " lflag=0x" << settings.c_lflag << " cc=";
  out << hex(std::string_view(reinterpret_cast<const char*>(settings.c_cc), sizeof settings.c_cc));
  return out.str();
}

PlainRun run_without_terminal(const std::vector<std::string>& argv, std::string_view input,
                              const std::filesystem::path& working_directory,
                              std::vector<std::string> environment, Clock::duration deadline) {
  std::vector<std::string> args = argv;
  const std::vector<char*> argv_c = c_strings(args);
  const std::vector<char*> environment_c = c_strings(environment);
  const std::string directory = working_directory.string();

  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  const pid_t pid = fork();
  if (pid < 0) fail_system("fork");
  if (pid == 0) {
    reset_signals();
    setsid();  // no controlling terminal from here on
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!directory.empty() && chdir(directory.c_str()) != 0) child_failed("chdir");
    execve(argv_c[0], argv_c.data(), environment_c.data());
    child_failed(argv_c[0]);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  // The input is small: it fits the pipe, so writing it before reading is safe.
  signal(SIGPIPE, SIG_IGN);
  write_all(in[1], input);
  ::close(in[1]);

  PlainRun run;
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  const auto end = Clock::now() + deadline;
  std::array<char, 65536> buffer{};
  bool timed_out = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll skips negative descriptors
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  if (timed_out) kill(pid, SIGKILL);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = timed_out ? ExitStatus{} : ExitStatus::from_wait(wait_status);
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

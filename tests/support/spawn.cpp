#include "support/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/hex.hpp"

namespace quiblton::test_support {
namespace {

using namespace std::chrono_literals;

// How long the keeper may take to report the end of a child it was told to
// kill, and to end itself: a bound on a loaded machine, not a measurement.
constexpr Clock::duration kReapDeadline = 10s;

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

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail_system("pipe2");
  return {above_standard_streams(ends[0]), above_standard_streams(ends[1])};
}

// The test's commands to the keeper and its answers, both ways on one socket.
struct Channel {
  int test = -1;
  int keeper = -1;
};

Channel make_channel() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail_system("socketpair");
  return {above_standard_streams(ends[0]), above_standard_streams(ends[1])};
}

// The commands, one byte each; the keeper answers each with kDone or kNotDone.
constexpr char kJobToForeground = 'j';
constexpr char kKeeperToForeground = 'k';
constexpr char kDone = '1';
constexpr char kNotDone = '0';

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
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
  const std::string message = std::string("spawn: ") + what + ": " + std::strerror(errno) + "\r\n";
  write_all(STDERR_FILENO, message);
  _exit(127);
}

void redirect(int fd, const char* path, int flags) {
  const int opened = ::open(path, flags, 0644);
  if (opened < 0) child_failed(path);
  dup2(opened, fd);
  ::close(opened);
}

// The keeper's job and whether it is stopped, for its SIGHUP handler.
volatile pid_t keeper_job = -1;
volatile std::sig_atomic_t keeper_job_stopped = 0;

// As a shell does: SIGCONT only to a stopped job, which could not act on the
// hang-up otherwise. Sent to a running one, it could meet the job as it
// ends, where a sanitizer's leak check stops the job's threads by ptrace: a
// SIGCONT then discards the stop it waits for, and the job never ends.
void pass_hang_up_on(int) {
  kill(keeper_job, SIGHUP);
  if (keeper_job_stopped != 0) kill(keeper_job, SIGCONT);
}

// Only ends the keeper's wait for a command.
void on_child(int) {}

// A command of the test: which group has the terminal. False once the test
// closed its end.
bool serve(int commands, pid_t program) {
  char command = 0;
  const ssize_t n = ::read(commands, &command, 1);
  if (n < 0) return errno == EINTR;
  if (n == 0) return false;
  // Opened for the command only: the keeper holds no terminal descriptor.
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const pid_t group = command == kJobToForeground ? program : getpgrp();
  const bool done = terminal >= 0 &&
                    (command == kJobToForeground || command == kKeeperToForeground) &&
                    tcsetpgrp(terminal, group) == 0;
  if (terminal >= 0) ::close(terminal);
  write_all(commands, std::string_view(done ? &kDone : &kNotDone, 1));
  return true;
}

// Reports every change of the child's state until it ends, and meanwhile
// serves the test's commands. SIGCHLD is held back but for the wait, so that
// none comes between the look at the child and the wait.
[[noreturn]] void keep(pid_t program, int reports, int commands) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigset_t waiting;
  sigprocmask(SIG_BLOCK, &child, &waiting);
  std::signal(SIGCHLD, &on_child);
  for (;;) {
    int wait_status = 0;
    const pid_t changed = waitpid(program, &wait_status, WNOHANG | WUNTRACED | WCONTINUED);
    if (changed < 0 && errno != EINTR) _exit(126);
    if (changed > 0) {
      write_all(reports,
                std::string_view(reinterpret_cast<const char*>(&wait_status), sizeof wait_status));
      if (WIFEXITED(wait_status) || WIFSIGNALED(wait_status)) _exit(0);
      keeper_job_stopped = WIFSTOPPED(wait_status) ? 1 : 0;
      continue;
    }
    pollfd command{commands, POLLIN, 0};
    if (ppoll(&command, 1, nullptr, &waiting) > 0 && !serve(commands, program)) commands = -1;
  }
}

// Everything the child needs, built before the fork.
struct Prepared {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::vector<char*> argv_c;
  std::vector<char*> environment_c;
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

Spawn::Spawn(const SpawnOptions& options) {
  using Stream = SpawnOptions::Stream;
  Prepared prepared{options.argv, options.environment, {}, {}};
  // scripts/stress: the jitter library in every program started, after any
  // library the test preloads itself.
  if (const char* jitter = std::getenv("QUIBLTON_JITTER"); jitter != nullptr && *jitter != 0) {
    const auto preload =
        std::find_if(prepared.environment.begin(), prepared.environment.end(),
                     [](const std::string& entry) { return entry.rfind("LD_PRELOAD=", 0) == 0; });
    if (preload != prepared.environment.end()) {
      *preload += std::string(" ") + jitter;
    } else {
      prepared.environment.push_back(std::string("LD_PRELOAD=") + jitter);
    }
  }
  prepared.argv_c = c_strings(prepared.argv);
  prepared.environment_c = c_strings(prepared.environment);
  if (!options.body && prepared.argv.empty()) throw std::invalid_argument("spawn: empty argv");

  int slave = -1;
  if (options.terminal) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = static_cast<unsigned short>(options.rows);
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) fail_system("openpty");
    master_ = above_standard_streams(master_);
    slave = above_standard_streams(slave);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    slave_name_ = ptsname(master_);
    if (tcgetattr(slave, &settings_at_start_) != 0) fail_system("tcgetattr");
  }
  const auto stream_pipe = [](Stream stream) {
    return stream == Stream::pipe ? make_pipe() : Pipe{};
  };
  Pipe in = stream_pipe(options.in);
  Pipe out = stream_pipe(options.out);
  Pipe err = stream_pipe(options.err);
  Pipe reports = make_pipe();
  const Channel commands = options.terminal ? make_channel() : Channel{};
  if (in.write >= 0) {
    // A program that ended early must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    if (!write_all(in.write, options.input)) fail_system("write input");
    if (!options.keep_input_open) close_fd(in.write);
  }

  keeper_ = fork();
  if (keeper_ < 0) fail_system("fork");
  if (keeper_ == 0) {
    reset_signals();
    if (setsid() < 0) child_failed("setsid");
    if (options.terminal) {
      if (ioctl(slave, TIOCSCTTY, 0) != 0) child_failed("TIOCSCTTY");
      for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    }
    const pid_t program = fork();
    if (program < 0) child_failed("fork");
    if (program == 0) {
      if (options.terminal) {
        setpgid(0, 0);
        if (!options.background) {
          // A job takes the terminal itself; SIGTTOU would stop it meanwhile.
          std::signal(SIGTTOU, SIG_IGN);
          tcsetpgrp(STDIN_FILENO, getpid());
          std::signal(SIGTTOU, SIG_DFL);
        }
        write_all(STDOUT_FILENO, options.written_before);
      }
      const auto connect = [](Stream stream, const Pipe& pipe, int fd, bool reading,
                              const std::string& file) {
        switch (stream) {
          case Stream::terminal:
            break;
          case Stream::pipe:
            dup2(reading ? pipe.read : pipe.write, fd);
            break;
          case Stream::dev_null:
            redirect(fd, "/dev/null", reading ? O_RDONLY : O_WRONLY);
            break;
          case Stream::file:
            redirect(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
            break;
        }
      };
      connect(options.in, in, STDIN_FILENO, true, {});
      connect(options.out, out, STDOUT_FILENO, false, options.out_file);
      connect(options.err, err, STDERR_FILENO, false, {});
      if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
        child_failed("chdir");
      }
      if (options.before_exec) options.before_exec();
      if (options.body) {
        // A body never executes anything, so nothing closes these on exec.
        for (const int fd :
             {in.write, out.read, err.read, reports.read, reports.write, master_, slave, in.read,
              out.write, err.write, commands.test, commands.keeper}) {
          if (fd > STDERR_FILENO) ::close(fd);
        }
        // SIGQUIT ends a body too: no core file for it.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        try {
          options.body();
        } catch (...) {
          _exit(200);
        }
        _exit(0);
      }
      execve(prepared.argv_c[0], prepared.argv_c.data(), prepared.environment_c.data());
      child_failed(prepared.argv_c[0]);
    }
    if (options.terminal) {
      setpgid(program, program);
      // On a hang-up the kernel signals only the session leader; like a
      // shell, the keeper passes it on to its job and stays to report the
      // job's end. It holds no terminal descriptor, so the master sees the
      // end of the terminal when the job closes its own.
      keeper_job = program;
      std::signal(SIGHUP, &pass_hang_up_on);
      // It changes the foreground group from the background, as shells do.
      std::signal(SIGTTOU, SIG_IGN);
      for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    }
    // Every other descriptor of the keeper is closed on exec or here: it
    // must keep no pipe open, or the test would never see its end of file.
    for (const int fd : {in.read, in.write, out.read, out.write, err.read, err.write, reports.read,
                         master_, slave, commands.test}) {
      if (fd >= 0) ::close(fd);
    }
    write_all(reports.write,
              std::string_view(reinterpret_cast<const char*>(&program), sizeof program));
    keep(program, reports.write, commands.keeper);
  }
  close_fd(slave);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(reports.write);
  if (commands.keeper >= 0) ::close(commands.keeper);
  commands_ = commands.test;
  input_ = in.write;
  output_ = out.read;
  errors_ = err.read;
  reports_ = reports.read;
  pid_t program = -1;
  // The keeper writes the pid at once, or ends and closes the pipe.
  if (!read_exactly(reports_, &program, sizeof program)) {
    throw std::runtime_error("spawn: the child could not be started");
  }
  pid_ = program;
  fcntl(reports_, F_SETFL, O_NONBLOCK);
}

Spawn::~Spawn() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
  // The keeper ends once it reported the end; its reports pipe then closes.
  const auto deadline = Clock::now() + kReapDeadline;
  while (reports_ >= 0 && Clock::now() < deadline) wait_for_report(deadline);
  int wait_status = 0;
  if (waitpid(keeper_, &wait_status, WNOHANG) == 0) {
    ::kill(keeper_, SIGKILL);
    waitpid(keeper_, &wait_status, 0);
  }
  close_fd(reports_);
  close_fd(commands_);
  close_fd(master_);
  close_fd(input_);
  close_fd(output_);
  close_fd(errors_);
}

void Spawn::close_input() { close_fd(input_); }
void Spawn::close_master() { close_fd(master_); }
void Spawn::close_output() { close_fd(output_); }
void Spawn::close_errors() { close_fd(errors_); }

void Spawn::take_reports() {
  while (reports_ >= 0) {
    int wait_status = 0;
    const ssize_t n = ::read(reports_, &wait_status, sizeof wait_status);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof wait_status)) {
      if (n == 0) {
        // The keeper is gone; without a word of the end, it was killed.
        close_fd(reports_);
        if (!status_) status_ = ExitStatus{};
      }
      return;
    }
    if (WIFSTOPPED(wait_status)) {
      stopped_ = true;
      ++stops_;
      last_stop_signal_ = WSTOPSIG(wait_status);
    } else if (WIFCONTINUED(wait_status)) {
      stopped_ = false;
    } else {
      status_ = ExitStatus::from_wait(wait_status);
      stopped_ = false;
    }
  }
}

bool Spawn::running() {
  take_reports();
  return !status_;
}

bool Spawn::stopped() {
  take_reports();
  return stopped_;
}

void Spawn::wait_for_report(Clock::time_point deadline) {
  if (reports_ >= 0) {
    pollfd ready{reports_, POLLIN, 0};
    ::poll(&ready, 1, poll_timeout_until(deadline));
  }
  take_reports();
}

ExitStatus Spawn::wait(Clock::time_point deadline) {
  while (running() && Clock::now() < deadline) wait_for_report(deadline);
  if (!running()) return *status_;
  ::kill(pid_, SIGKILL);
  const auto reaped = Clock::now() + kReapDeadline;
  while (running() && Clock::now() < reaped) wait_for_report(reaped);
  status_ = ExitStatus{};
  return *status_;
}

bool Spawn::signal(int signal_number) {
  const bool was_stopped = stopped();
  if (pid_ <= 0 || !running() || ::kill(pid_, signal_number) != 0) return false;
  // The report of a resume is taken before this returns: a look at stopped()
  // after a later stop must not find the flag of the stop before, whose
  // resume the keeper had not reported yet.
  if (signal_number == SIGCONT && was_stopped) {
    const auto deadline = Clock::now() + kReapDeadline;
    while (stopped_ && running() && Clock::now() < deadline) wait_for_report(deadline);
  }
  return true;
}

bool Spawn::give_terminal(Foreground to) {
  const char command = to == Foreground::job ? kJobToForeground : kKeeperToForeground;
  if (commands_ < 0 || !write_all(commands_, std::string_view(&command, 1))) return false;
  std::string answer;
  read_some(commands_, answer, Clock::now() + kReapDeadline);
  return answer == std::string_view(&kDone, 1);
}

int Spawn::stops() {
  take_reports();
  return stops_;
}

bool read_some(int fd, std::string& into, Clock::time_point deadline) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_timeout_until(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char bytes[65536];
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    into.append(bytes, static_cast<std::size_t>(count));
    return true;
  }
}

void drain(int fd, std::string& into, std::string_view until, Clock::time_point deadline) {
  while ((until.empty() || into.find(until) == std::string::npos) &&
         read_some(fd, into, deadline)) {
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool eventually(const std::function<bool()>& condition, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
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

}  // namespace quiblton::test_support

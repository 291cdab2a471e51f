/*
 * Runs test bodies in children started by Spawn and gathers what they write, through a pipe for
 * standard output and, for PtyChild, a pseudo-terminal besides. PtyChild keeps both texts as they
 * grow: the waits for a text add to them, and wait() adds the rest before it builds the result.
 * The waits with a time limit take a fresh kDefaultDeadline when called.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quiblton::test_support {
namespace {

using test_support::Clock;
using test_support::Spawn;
using test_support::SpawnOptions;

// Reports errno, so it must directly follow the call it judges.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The field that does not apply keeps its default: a child ended by signal 9 gives exit_code -1
// and signal 9.
ChildResult result_of(const test_support::ExitStatus& status, std::string out) {
  ChildResult result;
  if (status.kind == test_support::ExitStatus::Kind::exited) result.exit_code = status.value;
  if (status.kind == test_support::ExitStatus::Kind::signalled) result.signal = status.value;
  result.out = std::move(out);
  return result;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body, std::string_view input) {
  SpawnOptions options;
  options.body = body;
  options.in = SpawnOptions::Stream::pipe;
  options.out = SpawnOptions::Stream::pipe;
  options.input = std::string(input);
  Spawn child(options);
  const auto deadline = Clock::now() + kDefaultDeadline;
  std::string text;
  // Reading comes before waiting, because a child that fills the pipe blocks until someone reads
  // and would never exit. Both steps share one deadline.
  test_support::drain(child.output(), text, {}, deadline);
  return result_of(child.wait(deadline), std::move(text));
}

PtyChild::PtyChild(const std::function<void()>& body, unsigned short columns, unsigned short rows) {
  SpawnOptions options;
  options.body = body;
  options.terminal = true;
  options.columns = columns;
  options.rows = rows;
  options.in = SpawnOptions::Stream::pipe;
  options.out = SpawnOptions::Stream::pipe;
  // go() writes to this pipe after the start.
  options.keep_input_open = true;
  spawn_ = std::make_unique<Spawn>(options);
}

PtyChild::~PtyChild() = default;

bool PtyChild::wait_for_typed(int count) const {
  // O_NOCTTY keeps the test process from acquiring the child's terminal as its own.
  const int slave = ::open(spawn_->slave_name().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  check(slave >= 0, "open the terminal");
  const bool typed = eventually([&] {
    int waiting = 0;
    // The match is exact, so the child must not have begun to read: bytes it took are no longer
    // waiting.
    return ::ioctl(slave, FIONREAD, &waiting) == 0 && waiting == count;
  });
  ::close(slave);
  return typed;
}

void PtyChild::go() const { check(test_support::write_all(spawn_->input(), "g"), "go"); }

void wait_for_go() {
  char byte = 0;
  // Only an interrupting signal repeats the read; end of input or another error also ends the
  // wait.
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

void PtyChild::type(std::string_view keys) const {
  check(test_support::write_all(spawn_->master(), keys), "type");
}

// A missed deadline shows only as text absent from the result, which refers to screen_ itself and
// so changes with later reads.
const std::string& PtyChild::screen_until(std::string_view text) {
  test_support::drain(spawn_->master(), screen_, text, Clock::now() + kDefaultDeadline);
  return screen_;
}

const std::string& PtyChild::out_until(std::string_view text) {
  test_support::drain(spawn_->output(), out_text_, text, Clock::now() + kDefaultDeadline);
  return out_text_;
}

termios PtyChild::modes() const {
  termios modes{};
  check(::tcgetattr(spawn_->master(), &modes) == 0, "tcgetattr");
  return modes;
}

bool PtyChild::wait_for_modes(const std::function<bool(const termios&)>& pred) const {
  return eventually([&] { return pred(modes()); });
}

bool PtyChild::wait_stopped() {
  const auto deadline = Clock::now() + kDefaultDeadline;
  // A child that ends instead of stopping leaves the loop early and gives false.
  while (!spawn_->stopped() && spawn_->running() && Clock::now() < deadline) {
    spawn_->wait_for_report(deadline);
  }
  return spawn_->stopped();
}

ChildResult PtyChild::wait() {
  const auto deadline = Clock::now() + kDefaultDeadline;
  // Adds to what out_until() already took, so the result holds the whole output.
  test_support::drain(spawn_->output(), out_text_, {}, deadline);
  const test_support::ExitStatus status = spawn_->wait(deadline);
  // The child is gone: take what it left on the terminal without waiting.
  while (test_support::read_some(spawn_->master(), screen_, Clock::now())) {
  }
  return result_of(status, out_text_);
}

bool eventually(const std::function<bool()>& condition) {
  return test_support::eventually(condition, Clock::now() + kDefaultDeadline);
}

}  // namespace quiblton::test_support

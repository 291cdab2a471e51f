// The break key in the console: at its operations, at the prompt and during
// a count; which thread acts on it; and through the system-call seam, where
// the console's signal hooks end the program while a read or an open of the
// text file waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "console/console.hpp"
#include "console/console_state.hpp"
#include "console_child.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::console {
namespace {

using test_support::ChildResult;
using test_support::hex;
using test_support::PtyChild;
using test_support::run_in_child;

class ConsoleBreakKeyTest : public ::testing::Test {
 protected:
  std::string make(const std::string& name, const std::string& bytes) {
    return temp_.write(name, bytes).string();
  }

  test_support::TempDir temp_;
  const std::string dir_ = temp_.name();
};

// --- At the console's operations, with a terminal and without. ---

TEST_F(ConsoleBreakKeyTest, WithoutATerminalEndsAtTheNextConsoleOperation) {
  const auto result = run_in_child([] {
    open();
    write_line("before");
    ::raise(SIGINT);
    report("noted|");
    write_line("never written");
    _exit(92);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, "before\r\nnoted|^C\r\n") << hex(result.out);
}

TEST_F(ConsoleBreakKeyTest, AtThePromptWritesOneCaretC) {
  PtyChild child([] {
    open();
    write("Enter filename: ");
    read_line();
    _exit(92);
  });
  const termios found = child.found_modes();
  // The position query goes out first; nobody answers it here. Keys typed
  // before it would be keys typed ahead, for which no query is sent.
  child.screen_until("Enter filename: \x1b[6n");
  ASSERT_TRUE(child.wait_for_modes(line_modes));
  child.type("ab\x03");
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(child.screen(), "Enter filename: \x1b[6nab^C\r\n") << hex(child.screen());
  EXPECT_TRUE(same_modes(child.modes(), found));
}

TEST_F(ConsoleBreakKeyTest, DuringACountWritesOneCaretC) {
  PtyChild child(count_forever);
  const termios found = child.found_modes();
  child.out_until("ready\n");
  child.type("typed ahead");
  child.type("\x03");
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(child.screen(), "counting\r\n^C\r\n") << hex(child.screen());
  EXPECT_TRUE(same_modes(child.modes(), found));
}

// --- Which thread acts on the break key, on either system's layer. ---

// A thread that must not sleep: the child ends at its first sleep.
void ends_at_a_sleep(int) {
  report("sleeps|");
  _exit(93);
}

// The action of a thread that must not act: the child ends at it.
void must_not_act() {
  report("a second acts|");
  _exit(91);
}

// Runs on a thread of its own the action of a thread that came first, which
// then sleeps for ever, and returns once it acts.
void another_thread_acts_first() {
  static std::atomic<bool> acting{false};
  std::thread first([] {
    act_on_break_key(
        [] {
          report("the first acts|");
          acting = true;
          for (;;) ::pause();
        },
        ends_at_a_sleep);
  });
  first.detach();
  if (!test_support::eventually([] { return acting.load(); })) _exit(90);
}

TEST_F(ConsoleBreakKeyTest, TheFirstThreadToComeActsAndALaterOneSleepsUntilTheEnd) {
  const auto result = run_in_child([] {
    another_thread_acts_first();
    act_on_break_key(must_not_act, ends_at_a_sleep);
    _exit(92);
  });
  EXPECT_EQ(result.exit_code, 93);
  EXPECT_EQ(result.out, "the first acts|sleeps|");
}

// The action writes "^C" through the seam, whose retry comes back to the
// safe point of the break key on the same thread.
TEST_F(ConsoleBreakKeyTest, TheActionComingBackToASafePointActsOnNothing) {
  const auto result = run_in_child([] {
    act_on_break_key(
        [] {
          report("acts|");
          act_on_break_key(must_not_act, ends_at_a_sleep);
          report("goes on|");
          _exit(92);
        },
        ends_at_a_sleep);
    _exit(90);
  });
  EXPECT_EQ(result.exit_code, 92);
  EXPECT_EQ(result.out, "acts|goes on|");
}

int slept_ms = 0;

// The main thread waits where it comes to no safe point: the thread that
// took the key acts, once the grace is over.
TEST_F(ConsoleBreakKeyTest, TheThreadThatTookTheKeyActsOnceTheGraceIsOver) {
  const auto result = run_in_child([] {
    act_on_break_key_after_grace(
        [] {
          report("acts|");
          _exit(slept_ms >= kBreakGraceMs ? 92 : 91);
        },
        [](int ms) { slept_ms += ms; });
    _exit(90);
  });
  EXPECT_EQ(result.exit_code, 92) << "acted before the grace was over";
  EXPECT_EQ(result.out, "acts|");
}

// The main thread comes to a safe point within the grace: it acts, and the
// thread that took the key leaves it to it.
TEST_F(ConsoleBreakKeyTest, TheThreadThatTookTheKeyLeavesItToOneThatCameInTheGrace) {
  const auto result = run_in_child([] {
    act_on_break_key_after_grace(must_not_act, [](int) {
      static bool slept = false;
      if (slept) ends_at_a_sleep(0);
      slept = true;
      another_thread_acts_first();
    });
    report("leaves it|");
    _exit(92);
  });
  EXPECT_EQ(result.exit_code, 92);
  EXPECT_EQ(result.out, "the first acts|leaves it|");
}

// --- Through the system-call seam. ---

// The break key came while the read was blocked.
ssize_t break_during_read(int, void*, std::size_t) {
  ::kill(::getpid(), SIGINT);  // to whichever thread takes the signals
  errno = EINTR;
  return -1;
}

// The break key pressed while the read is blocked ends the program there.
TEST_F(ConsoleBreakKeyTest, BreakKeyEndsABlockedRead) {
  const std::string path = make("words", "some words\r\n");
  const auto result = run_in_child([&] {
    open();
    system::TextFile file;
    if (!file.open(path)) _exit(91);
    system::SystemCalls calls = system::real_system_calls();
    calls.read = break_during_read;
    calls.read_at_once = nullptr;  // every read through the one above
    const system::ScopedSystemCalls faults(calls);
    file.read();
    _exit(92);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, "^C\r\n") << hex(result.out);
}

// A read that can wait for ever (a FIFO with nothing in it yet): a break key
// that came after the last look at the flags, just before the read began,
// ends the program rather than waiting with it for bytes that may not come.
TEST_F(ConsoleBreakKeyTest, BreakKeyJustBeforeAWaitingReadEndsTheProgram) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto result = run_in_child([&] {
    open();
    // A writer that never writes, so the open does not wait for one.
    if (::open(path.c_str(), O_RDWR | O_CLOEXEC) < 0) _exit(90);
    system::TextFile file;
    if (!file.open(path)) _exit(91);
    file.size();
    ::raise(SIGINT);  // only noted: the program ends at its next safe point
    file.read();
    _exit(92);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, "^C\r\n") << hex(result.out);
}

// Opening a FIFO nobody writes to blocks; a real SIGINT must end it.
TEST_F(ConsoleBreakKeyTest, BreakKeyEndsTheOpenOfAFifoNobodyWrites) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto result = run_in_child([&] {
    open();
    const pid_t program = ::getpid();
    // Presses the break key until the program is gone: a press that comes
    // before the open blocks is only noted, the next one interrupts it.
    if (::fork() == 0) {
      ::close(STDOUT_FILENO);
      while (::kill(program, SIGINT) == 0 && ::getppid() == program) ::usleep(5000);
      _exit(0);
    }
    system::TextFile file;
    file.open(path);
    _exit(92);
  });
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, "^C\r\n") << hex(result.out);
}

}  // namespace
}  // namespace quiblton::console

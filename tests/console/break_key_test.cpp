// The break key through the system-call seam: the console's signal hooks end
// the program where a read or an open of the text file waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/console.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::console {
namespace {

using test_support::hex;
using test_support::run_in_child;

class BreakKeyTest : public ::testing::Test {
 protected:
  std::string make(const std::string& name, const std::string& bytes) {
    return temp_.write(name, bytes).string();
  }

  test_support::TempDir temp_;
  const std::string dir_ = temp_.name();
};

// The break key came while the read was blocked.
ssize_t break_during_read(int, void*, std::size_t) {
  ::kill(::getpid(), SIGINT);  // to whichever thread takes the signals
  errno = EINTR;
  return -1;
}

// The break key pressed while the read is blocked ends the program there.
TEST_F(BreakKeyTest, BreakKeyEndsABlockedRead) {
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
TEST_F(BreakKeyTest, BreakKeyJustBeforeAWaitingReadEndsTheProgram) {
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
TEST_F(BreakKeyTest, BreakKeyEndsTheOpenOfAFifoNobodyWrites) {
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

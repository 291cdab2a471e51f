#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <memory>

#include "support/deadline.hpp"
#include "support/hex.hpp"
#include "support/spawn.hpp"

// Runs a piece of the console layer in a forked child, since it takes the
// terminal, installs signal handlers and ends the program.
namespace quiblton::test_support {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit by itself
  int signal = 0;      // the signal that ended it, if any
  std::string out;     // everything it wrote to standard output
};

// body runs in a new session, so there is no controlling terminal; its
// standard input holds `input` and then ends. Returning from body exits 0.
// A child still running at the deadline is killed.
ChildResult run_in_child(const std::function<void()>& body, std::string_view input = {});

// A child whose controlling terminal is a fresh pseudo-terminal, on which it
// runs as the foreground job, as from a shell; the test is the other side of
// it. Standard output is a pipe, as in run_in_child, and standard input a
// pipe on which go() sends one byte.
class PtyChild {
 public:
  explicit PtyChild(const std::function<void()>& body, unsigned short columns = 0,
                    unsigned short rows = 0);
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();

  pid_t pid() const { return spawn_->pid(); }
  int master() const { return spawn_->master(); }

  // Types bytes at the keyboard.
  void type(std::string_view keys) const;

  // Waits until the terminal holds `count` typed bytes for the child to read:
  // the kernel takes typed keys in its own time.
  bool wait_for_typed(int count) const;

  // Sends one byte to the child's standard input.
  void go() const;

  // Reads what the child wrote to the terminal until `text` has appeared (or
  // the deadline passed); returns everything read so far.
  const std::string& screen_until(std::string_view text);
  // Reads the child's standard output until `text` has appeared.
  const std::string& out_until(std::string_view text);

  // The terminal's settings before the child started.
  const termios& found_modes() const { return spawn_->settings_at_start(); }
  // The terminal's settings as the child's side sees them.
  termios modes() const;
  // Waits until pred(modes()) holds or the deadline passes; returns whether it held.
  bool wait_for_modes(const std::function<bool(const termios&)>& pred) const;

  // Waits until the child is stopped (job control); false at the deadline.
  bool wait_stopped();

  // Waits for the end and collects the rest of both outputs.
  ChildResult wait();

  const std::string& screen() const { return screen_; }

 private:
  std::unique_ptr<test_support::Spawn> spawn_;
  std::string screen_;
  std::string out_text_;
};

// In the child: waits for the byte of go().
void wait_for_go();

// Waits on a condition with a deadline, never a bare sleep.
bool eventually(const std::function<bool()>& condition);

}  // namespace quiblton::test_support

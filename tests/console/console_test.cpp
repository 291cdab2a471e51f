/*
 * Runs the console in forked children and judges it from the parent by the bytes that come out,
 * the way the child ends and the modes it leaves on the terminal. Without a terminal, console text
 * and reports share standard output, so their order can be compared. On a pseudo-terminal the
 * reports arrive apart from the screen and serve to keep parent and child in step: the parent
 * waits for a report or for the modes, then types, signals or resizes, and lets a waiting child go
 * on before it collects the result.
 */
#include "console/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console_child.hpp"
#include "support/child.hpp"
#include "system/failure.hpp"

namespace quiblton::console {
namespace {

using test_support::ChildResult;
using test_support::hex;
using test_support::PtyChild;
using test_support::run_in_child;

// --- No controlling terminal: plain text on standard output. ---

TEST(ConsoleWithoutTerminal, WritesPlainTextAndNoEscapeSequences) {
  const auto result = run_in_child([] {
    open();
    // Leaves with a code of its own, so that a wrong set-up shows in exit_code and is not taken
    // for wrong output.
    if (is_terminal()) _exit(95);
    clear_screen();
    cursor_to(1, 3);
    write("abc");
    write_line("def");
    write_line(std::string(100, 'x'));  // no wrap in plain text
    write("\x1b[2J\x1b]0;title\x07");   // shows as glyphs, moves nothing
    close();
  });
  EXPECT_EQ(result.exit_code, 0);
  // The expected text begins at the first byte, so clear_screen() and cursor_to() must have left
  // nothing before it.
  const std::string expected_start = "abcdef\r\n" + std::string(100, 'x') + "\r\n";
  ASSERT_EQ(result.out.substr(0, expected_start.size()), expected_start) << hex(result.out);
  const std::string rest = result.out.substr(expected_start.size());
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << hex(rest);
  // The sequence must lose its ESC yet keep its printable part: dropping it whole would fail here,
  // and passing it through would fail the check above.
  EXPECT_NE(rest.find("[2J"), std::string::npos) << hex(rest);
}

TEST(ConsoleWithoutTerminal, ReadsOneLineOfStandardInputAndEchoesIt) {
  struct Row {
    std::string input;
    std::string line;
  };
  // The long row shows the limit: of 200 letters typed, 126 are kept. One literal is split after
  // \x7f because a hex escape takes in all hex digits that follow, and c is one.
  const Row rows[] = {
      {"name.txt\n", "name.txt"},
      {"name.txt\r\nnext\n", "name.txt"},
      {"last line without end", "last line without end"},
      {"", ""},
      {"\n", ""},
      {"ab\x7f"
       "c\x1b[Ad\n",
       "acd"},  // Backspace erases; a cursor key is ignored
      {std::string(200, 'n') + "\n", std::string(126, 'n')},
  };
  for (const Row& row : rows) {
    const auto result = run_in_child(
        [] {
          open();
          write("Enter filename: ");
          const std::string line = read_line();
          write_line("[" + line + "]");
          close();
        },
        row.input);
    EXPECT_EQ(result.exit_code, 0) << hex(row.input);
    // What is echoed is the finished line, not the keys: the row with Backspace shows acd and no
    // trace of b. Empty input still gives a line end and "[]".
    EXPECT_EQ(result.out, "Enter filename: " + row.line + "\r\n[" + row.line + "]\r\n")
        << "input " << hex(row.input);
  }
}

TEST(ConsoleWithoutTerminal, AFrameIsWrittenWhenItEnds) {
  const auto result = run_in_child([] {
    open();
    {
      const Frame frame;
      write_line("one");
      write_line("two");
      // report() writes straight to the descriptor, past the console. Its bar therefore comes out
      // before "one", which proves that both lines were still held.
      report("|");
    }
    report("|");
    close();
  });
  EXPECT_EQ(result.out, "|one\r\ntwo\r\n|") << hex(result.out);
}

// --- On a terminal: a pseudo-terminal as the controlling terminal. ---

TEST(ConsoleOnTerminal, TakesTheTerminalAndGivesItBackUnchanged) {
  PtyChild child([] {
    open();
    if (!is_terminal()) _exit(95);
    report("open\n");
    // Keys typed now are neither echoed nor read.
    test_support::wait_for_go();
    write_line("done");
    close();
  });
  const termios found = child.found_modes();
  child.out_until("open\n");
  EXPECT_TRUE(child.wait_for_modes(counting_modes));
  child.type("hidden\n");
  // Waits for the 7 bytes of "hidden\n" to reach the terminal while the child is held. If it went
  // on sooner, they could arrive after close() and meet other modes.
  ASSERT_TRUE(child.wait_for_typed(7));
  child.go();
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(child.screen(), "done\r\n") << hex(child.screen());
  EXPECT_TRUE(same_modes(child.modes(), found));
}

TEST(ConsoleOnTerminal, ReadsALineInRawModeAndReturnsToCounting) {
  PtyChild child([] {
    open();
    const std::string line = read_line("Enter filename: ");
    report("[" + line + "]");
    // Holds the child between the end of the line and close(), the only time when the return to
    // the counting modes can be seen.
    test_support::wait_for_go();
    close();
  });
  const termios found = child.found_modes();
  child.screen_until("Enter filename: ");
  // Already when the prompt shows: a key typed then meets these settings.
  ASSERT_TRUE(line_modes(child.modes()));
  // Ctrl-Z and Ctrl-\ are keys here, not signals; F5 is ignored whole.
  child.type(
      "ab\x7f"
      "c\x1a\x1c\x1b[15~d\r");
  // The keys give ab, then a after DEL, then ac; the two control keys and F5 add nothing, d makes
  // acd and CR ends the line.
  EXPECT_EQ(child.out_until("]"), "[acd]");
  EXPECT_TRUE(child.wait_for_modes(counting_modes));
  child.go();
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(same_modes(child.modes(), found));
}

TEST(ConsoleOnTerminal, EndingSignalsRestoreTheTerminalAndEndAsTheSignal) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    // A new child for each signal, since the signal ends it.
    PtyChild child(count_forever);
    const termios found = child.found_modes();
    child.out_until("ready\n");
    ASSERT_TRUE(child.wait_for_modes(counting_modes));
    ::kill(child.pid(), signal_number);
    const ChildResult result = child.wait();
    // The child must die of the signal itself; an ordinary exit, whatever its code, would not do.
    EXPECT_EQ(result.signal, signal_number) << strsignal(signal_number);
    EXPECT_TRUE(same_modes(child.modes(), found)) << strsignal(signal_number);
  }
}

// The child runs as a job, as from a shell, so a stop stops it.
TEST(ConsoleOnTerminal, SuspendRestoresAndResumePutsTheProgramsSettingsBack) {
  PtyChild child(count_forever);
  const termios found = child.found_modes();
  child.out_until("ready\n");
  ASSERT_TRUE(child.wait_for_modes(counting_modes));
  ::kill(child.pid(), SIGTSTP);
  // The modes may be read only after the stop is seen; before that the child could still be
  // restoring them.
  ASSERT_TRUE(child.wait_stopped());
  EXPECT_TRUE(same_modes(child.modes(), found));
  ::kill(child.pid(), SIGCONT);
  EXPECT_TRUE(child.wait_for_modes(counting_modes));
  ::kill(child.pid(), SIGTERM);
  // The count never ends by itself, so a signal has to end the child; this also shows that
  // restoring works again after a resume.
  EXPECT_EQ(child.wait().signal, SIGTERM);
  EXPECT_TRUE(same_modes(child.modes(), found));
}

TEST(ConsoleOnTerminal, TheSizeComesFromTheTerminalAndFollowsAResize) {
  PtyChild child(
      [] {
        open();
        write_line(std::string(45, 'a'));
        report("ready\n");
        test_support::wait_for_go();
        write_line(std::string(45, 'b'));
        close();
      },
      40, 10);
  child.out_until("ready\n");
  winsize wider{};
  wider.ws_col = 50;
  wider.ws_row = 10;
  // Resized while the child waits between its two lines: the 45 letters a were cut at 40 columns
  // into 40 and 5, and the 45 letters b now fit in 50.
  ASSERT_EQ(::ioctl(child.master(), TIOCSWINSZ, &wider), 0);
  child.go();
  const ChildResult result = child.wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(child.screen(), std::string(40, 'a') + "\r\n" + std::string(5, 'a') + "\r\n" +
                                std::string(45, 'b') + "\r\n")
      << hex(child.screen());
}

// The console gives the failure report its release: whatever a Frame still
// held is not written, and the report is all that follows.
TEST(ConsoleWithoutTerminal, TheFailureReportDropsWhatAFrameHeld) {
  const auto result = run_in_child([] {
    open();
    write_line("before");
    // Declared without an inner scope, so that it is still open, with a line in it, when fail() is
    // called.
    Frame frame;
    write_line("inside the frame");
    system::fail(154, system::kFirstRead);
  });
  EXPECT_EQ(result.exit_code, 154);
  EXPECT_EQ(result.out, "before\r\nRuntime error 154 at 0001:0052.\r\n") << hex(result.out);
}

}  // namespace
}  // namespace quiblton::console

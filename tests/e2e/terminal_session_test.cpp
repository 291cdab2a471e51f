#include "terminal_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>

#include "support/deadline.hpp"

// The harness itself, run on ordinary programs, so that a failing end-to-end
// test points at the program under test and not at its screen.
namespace quiblton::e2e {
namespace {

// Arguments pushed onto argv after the script become $0, $1 and so on inside it; the other options
// keep their defaults.
SessionOptions shell(const std::string& script) {
  SessionOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

TEST(TerminalSessionTest, ShowsRowsAndCursorAndExitStatus) {
  // The line discipline turns each LF into CR LF, as on any terminal.
  TerminalSession s(shell("printf 'one  \\n\\n  three\\nfour'; exit 3"));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(3));
  EXPECT_EQ(s.row(1), "one");
  EXPECT_EQ(s.row(2), "");
  EXPECT_EQ(s.row(3), "  three");
  EXPECT_EQ(s.row(4), "four");
  // "four" fills columns 1 to 4 of row 4, so the cursor rests in column 5.
  EXPECT_EQ(s.cursor(), std::make_pair(4, 5));
  EXPECT_EQ(s.raw(), "one  \r\n\r\n  three\r\nfour") << hex(s.raw());
}

// On wine's console only the exit-race line that ends the output leaves the
// screen; any other line, or that line with more after it, stays.
TEST(TerminalSessionTest, WineConsoleKeepsOnlyItsLastExitRaceLineOffTheScreen) {
  struct Case {
    const char* label;
    bool wine_console;
    std::string printed;  // after "done\n"
    std::string row_2;
    int kept_off;
  };
  const std::string race = "wine client error:1f4: sendmsg: Socket operation on non-socket\n";
  const std::vector<Case> cases = {
      {"the whole line", true, race, "", 1},
      {"its first part only", true, "wine client error:7dc: ", "", 1},
      {"the same line with a closed socket", true,
       "wine client error:7dc: sendmsg: Bad file descriptor\n", "", 1},
      {"text after it", true, race + "more",
       "wine client error:1f4: sendmsg: Socket operation on non-socket", 0},
      {"another wine error", true, "wine client error:1f4: read: Bad address\n",
       "wine client error:1f4: read: Bad address", 0},
      {"no thread id", true, "wine client error:: sendmsg: Bad file descriptor\n",
       "wine client error:: sendmsg: Bad file descriptor", 0},
      {"not on wine", false, race, "wine client error:1f4: sendmsg: Socket operation on non-socket",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SessionOptions options = shell("printf '%s' \"$0\"");
    // The text travels as $0 and is printed through %s, so neither the shell nor printf interprets
    // anything in it.
    options.argv.push_back("done\n" + c.printed);
    options.wine_console = c.wine_console;
    TerminalSession s(std::move(options));
    EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
    EXPECT_EQ(s.row(1), "done") << s.screen();
    EXPECT_EQ(s.row(2), c.row_2) << s.screen();
    EXPECT_EQ(s.wine_exit_race_lines(), c.kept_off);
    if (c.kept_off > 0) {
      // The line feed after "done" puts the cursor at the start of row 2, and a line kept off the
      // screen must not move it from there.
      EXPECT_EQ(s.cursor(), std::make_pair(2, 1)) << s.screen();
    }
    // Ten characters are enough to recognise the line and stop short of its line feed, which the
    // terminal receives as CR LF and which would make a search for the whole text fail.
    EXPECT_NE(s.raw().find(c.printed.substr(0, 10)), std::string::npos) << hex(s.raw());
  }
}

TEST(TerminalSessionTest, RowsAreUtf8AndEscapeSequencesAct) {
  // The backslashes are doubled so that the shell's printf, not the C++ compiler, turns the octal
  // codes into bytes: clear the screen, go to row 3, column 5, write two characters, set the
  // title.
  TerminalSession s(shell("printf 'x\\033[2J\\033[3;5H\\303\\251\\342\\202\\254\\033]0;tt\\007'"));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
  EXPECT_EQ(s.row(1), "");
  EXPECT_EQ(s.row(3), "    é€");
  // The two characters take five bytes but one column each, so the cursor goes from column 5 to 7.
  EXPECT_EQ(s.cursor(), std::make_pair(3, 7));
  EXPECT_EQ(s.title(), "tt");
}

TEST(TerminalSessionTest, KeepsLinesThatScrollOff) {
  // Each of the 27 lines ends in a line feed, so the cursor finishes on a 28th line; with 25 rows,
  // 28 - 25 = 3 lines scroll off and row 25 stays blank.
  SessionOptions options = shell("i=0; while [ $i -lt 27 ]; do i=$((i+1)); echo line$i; done");
  TerminalSession s(std::move(options));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
  ASSERT_EQ(s.scrolled_off().size(), 3u) << s.screen();
  EXPECT_EQ(s.scrolled_off()[0], "line1");
  EXPECT_EQ(s.row(1), "line4");
  EXPECT_EQ(s.row(24), "line27");
}

TEST(TerminalSessionTest, SeparatesStandardOutputFromTheTerminal) {
  for (const auto to : {SessionOptions::Stdout::pipe, SessionOptions::Stdout::file}) {
    TempDir dir;
    // /dev/tty names the controlling terminal wherever standard output goes, so the two echoes
    // must end up in different places.
    SessionOptions options = shell("echo on-terminal >/dev/tty; echo on-stdout");
    options.stdout_to = to;
    if (to == SessionOptions::Stdout::file) options.stdout_file = dir.path() / "stdout";
    TerminalSession s(std::move(options));
    EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
    // A pipe or a file has no line discipline, so the line feed arrives without a CR.
    EXPECT_EQ(s.stdout_text(), "on-stdout\n");
    EXPECT_EQ(s.row(1), "on-terminal");
    EXPECT_EQ(s.row(2), "");
  }
}

TEST(TerminalSessionTest, WritesTextBeforeTheProgramStarts) {
  SessionOptions options = shell("printf second");
  options.written_before = "first\r\n";
  TerminalSession s(std::move(options));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
  EXPECT_EQ(s.row(1), "first");
  EXPECT_EQ(s.row(2), "second");
}

TEST(TerminalSessionTest, SendsKeysThroughTheLineDiscipline) {
  TerminalSession s(shell("read line; echo \"got $line\"; read more"));
  s.send("abc");
  ASSERT_TRUE(s.wait_for_row(1, "abc"));
  // DEL erases the c, d takes its place, and the line discipline turns CR into the line feed that
  // completes the line for read. The literal is split because "\x7fd" would be taken as one hex
  // escape.
  s.send(
      "\x7f"
      "d\r");
  ASSERT_TRUE(s.wait_for_row(2, "got abd"));
  // Ctrl-D on an empty line is an end of file: the last read fails with status 1, which becomes
  // the shell's own.
  s.send("\x04");
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(1));
}

TEST(TerminalSessionTest, BreakKeyAndSignalsReachTheChild) {
  {
    // With exec, sleep takes over the shell's process, so the status reported is that of the
    // process the signal killed and not a shell's 128 + n.
    TerminalSession s(shell("echo ready; exec sleep 30"));
    ASSERT_TRUE(s.wait_for_text("ready"));
    s.send("\x03");
    EXPECT_EQ(s.wait_exit(), ExitStatus::signal(SIGINT));
    EXPECT_EQ(occurrences(s.raw(), "^C"), 1) << hex(s.raw());
  }
  {
    // No wait is needed here: SIGTERM ends the process whether it is still the shell or already
    // sleep.
    TerminalSession s(shell("exec sleep 30"));
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), ExitStatus::signal(SIGTERM));
  }
  {
    TerminalSession s(shell("echo ready; exec sleep 30"));
    ASSERT_TRUE(s.wait_for_text("ready"));
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), ExitStatus::signal(SIGHUP));
  }
}

// The program runs as a job, so Ctrl-Z stops it as it would under a shell.
// The resume is known once SIGCONT is sent, so that the next wait_stopped()
// waits for a stop of its own, not the one before.
TEST(TerminalSessionTest, SuspendKeyStopsAndSigcontResumes) {
  TerminalSession s(shell("echo ready; read x; echo resumed; read y"));
  ASSERT_TRUE(s.wait_for_text("ready"));
  for (int round = 1; round <= 20; ++round) {
    s.send("\x1a");
    ASSERT_TRUE(s.wait_stopped()) << "round " << round;
    ASSERT_TRUE(s.signal(SIGCONT));
    ASSERT_FALSE(s.stopped()) << "round " << round;
  }
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("resumed"));
  s.send("\r");
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
}

// A job started in the background is stopped by its first read of the
// terminal, as under a shell; brought to the foreground and resumed, it
// reads. The terminal goes back and forth between the job and the keeper.
TEST(TerminalSessionTest, AJobInTheBackgroundIsStoppedByARead) {
  SessionOptions options = shell("echo ready; read x; echo \"got $x\"");
  options.in_background = true;
  TerminalSession s(std::move(options));
  EXPECT_NE(s.foreground_group(), s.pid());
  ASSERT_TRUE(s.wait_for_text("ready"));
  ASSERT_TRUE(s.wait_stopped());
  ASSERT_TRUE(s.to_foreground());
  EXPECT_EQ(s.foreground_group(), s.pid());
  ASSERT_TRUE(s.to_background());
  EXPECT_NE(s.foreground_group(), s.pid());
  ASSERT_TRUE(s.to_foreground());
  s.signal(SIGCONT);
  s.send("abc\r");
  ASSERT_TRUE(s.wait_for_text("got abc"));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
  EXPECT_EQ(s.stops(), 1);
}

TEST(TerminalSessionTest, ResizeReachesTheChild) {
  // The shell runs the trap while read waits or, if the signal came just
  // before read began, once the line is read: either way before the exit.
  TerminalSession s(shell("stty size; trap 'echo changed' WINCH; echo ready; read x; stty size"));
  // stty prints rows before columns, the reverse of resize(): resize(100, 30) must show as "30
  // 100".
  ASSERT_TRUE(s.wait_for_row(1, "25 80"));
  ASSERT_TRUE(s.wait_for_text("ready"));
  s.resize(100, 30);
  s.send("\r");
  ASSERT_TRUE(s.wait_for_text("30 100"));
  EXPECT_TRUE(s.wait_for_text("changed"));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
  EXPECT_EQ(s.columns(), 100);
}

TEST(TerminalSessionTest, ReportsTerminalSettings) {
  TerminalSession s(shell("stty -echo; echo changed; read x"));
  // The script prints this after stty has returned, so echo is already off when settings() is
  // read.
  ASSERT_TRUE(s.wait_for_text("changed"));
  EXPECT_FALSE(same_settings(s.settings_at_start(), s.settings()));
  EXPECT_TRUE((s.settings_at_start().c_lflag & ECHO) != 0) << describe(s.settings_at_start());
  EXPECT_TRUE((s.settings().c_lflag & ECHO) == 0) << describe(s.settings());
  s.send("\r");
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
}

TEST(TerminalSessionTest, WaitForFailsAtTheDeadlineAndWhenTheProgramEnds) {
  {
    TerminalSession s(shell("echo something; exec sleep 30"));
    // The program outlives this wait, so only the deadline can end it.
    const auto result = s.wait_for_text("never", 200ms);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("something"), std::string::npos)
        << result.message();
  }
  {
    TerminalSession s(shell("echo done"));
    // The long deadline is not meant to be reached: the wait has to notice the end of the program
    // and say so in its message.
    const auto result = s.wait_for_text("never", 30s);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("ended (exit status 0)"), std::string::npos)
        << result.message();
  }
  {
    TerminalSession s(shell("exec sleep 30"));
    // A wait that times out gives a result equal to a default ExitStatus.
    EXPECT_EQ(s.wait_exit(200ms), ExitStatus{});
  }
}

// A deadline already past must give poll() no negative timeout, which it
// takes as "wait for ever"; a wait is never cut below what is left.
TEST(TerminalSessionTest, PollTimeoutsKeepTheDeadline) {
  using test_support::poll_timeout;
  // Fractions of a millisecond round up, so 1500us gives 2. A thousand hours are 3,600,000,000 ms,
  // more than an int holds, and are capped at INT_MAX.
  const struct {
    Clock::duration left;
    int timeout;
  } rows[] = {
      {-5s, 0},
      {-1ns, 0},
      {0ns, 0},
      {1ns, 1},
      {1500us, 2},
      {20ms, 20},
      {std::chrono::hours(1000), INT_MAX},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(poll_timeout(row.left), row.timeout) << row.left.count() << " ns left";
  }
}

TEST(TerminalSessionTest, RunsHookAndEnvironmentInTheChild) {
  // ${HOME-unset} prints "unset" only when HOME does not exist, which shows that the test's own
  // environment was not inherited.
  SessionOptions options = shell("echo \"$(id -u) $LANG $TERM ${HOME-unset}\"; pwd");
  options.working_directory = "/tmp";
  options.before_exec = [] {
    // The group goes first, because a process that has given up root may no longer change it. A
    // failure leaves through _exit with 99, so the script never runs under the wrong user.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  };
  TerminalSession s(std::move(options));
  EXPECT_EQ(s.wait_exit(), ExitStatus::code(0));
  EXPECT_EQ(s.row(1), "65534 C.UTF-8 xterm-256color unset");
  EXPECT_EQ(s.row(2), "/tmp");
}

TEST(TerminalSessionTest, RunsWithoutAnyTerminal) {
  // tty fails without a terminal but the script goes on; cat then copies the input and stops when
  // the pipe ends.
  const PlainRun run =
      run_without_terminal({"/bin/sh", "-c", "tty; cat; echo err >&2; exit 4"}, "input\n");
  EXPECT_EQ(run.status, ExitStatus::code(4));
  EXPECT_EQ(run.out, "not a tty\ninput\n");
  EXPECT_EQ(run.err, "err\n");
  // A failed redirection on exec, a special built-in, ends the shell with a non-zero status.
  const PlainRun no_tty = run_without_terminal({"/bin/sh", "-c", "exec 3</dev/tty"});
  EXPECT_NE(no_tty.status, ExitStatus::code(0)) << "opened /dev/tty without a session terminal";
}

}  // namespace
}  // namespace quiblton::e2e

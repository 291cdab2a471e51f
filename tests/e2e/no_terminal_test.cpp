// A run with no controlling terminal at all (a script, cron, CI): the same
// texts as plain lines on standard output, no escape sequences, the progress
// block once, the answer to the prompt from standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program.hpp"
#include "support/spawn.hpp"
#include "support/text.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += text + "\r\n";
  return out;
}

using test_support::repeat;

struct PlainCase {
  const char* label;
  std::vector<std::string> arguments;
  std::string input;  // standard input
  std::string expected_out;
  ExitStatus status;
};

TEST(NoTerminalTest, WritesPlainLinesToStandardOutput) {
  const std::string count_text =
      lines({std::string(kTitleRow), size_row(11000), percent_row("100.00"), words_row(2000),
             summary_row("MANY.TXT", 2000)});
  const std::vector<PlainCase> cases = {
      {"a count of many chunks", {"many.txt"}, "", count_text, ExitStatus::code(0)},
      {"a missing file",
       {"missing.txt"},
       "",
       lines({not_found_row("MISSING.TXT")}),
       ExitStatus::code(0)},
      {"the failure report",
       {"/proc/self/mem"},
       "",
       lines({std::string(kTitleRow), "Runtime error 154 at 0001:0052."}),
       ExitStatus::code(154)},
  };
  for (const PlainCase& c : cases) {
    // Wine reads /proc/self/mem as memory of its own.
    if (kWineConsole && c.arguments[0] == "/proc/self/mem") continue;
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("many.txt", repeat("word word\r\n", 1000));
    const PlainRun run = run_without_terminal(program_argv(c.arguments), c.input, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.expected_out);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << hex(run.out);
  }
}

// The locale says how a byte outside printable ASCII shows: as itself or its
// code page 437 glyph where the character set is UTF-8, as an ASCII
// look-alike elsewhere. Every other byte of the output is the same in every
// locale.
TEST(NoTerminalTest, TheLocaleSaysHowANameOutsideAsciiShows) {
  if (kWineConsole) GTEST_SKIP() << "the Windows console takes UTF-8 whatever the environment";
  const std::string name = "caf\xc3\xa9\a.txt";
  struct Row {
    const char* label;
    std::vector<std::string> locale;
    std::string name;
    std::string shown;
  };
  const Row rows[] = {
      {"UTF-8", {"LANG=C.UTF-8"}, name, "CAF\u00e9\u2022.TXT"},
      {"UTF-8 by LC_ALL over LANG", {"LANG=C", "LC_ALL=C.UTF-8"}, name, "CAF\u00e9\u2022.TXT"},
      {"ASCII", {"LANG=C"}, name, "CAF+-*.TXT"},
      {"no locale set", {}, name, "CAF+-*.TXT"},
      {"ASCII by LC_CTYPE over LANG", {"LANG=C.UTF-8", "LC_CTYPE=C"}, name, "CAF+-*.TXT"},
      {"an ASCII name, UTF-8", {"LANG=C.UTF-8"}, "notes.txt", "NOTES.TXT"},
      {"an ASCII name, ASCII", {"LANG=C"}, "notes.txt", "NOTES.TXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    dir.write(row.name, "one two\r\n");
    std::vector<std::string> environment = row.locale;
    environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    const PlainRun found =
        run_without_terminal(program_argv({row.name}), {}, dir.path(), environment);
    EXPECT_EQ(found.status, ExitStatus::code(0)) << found.err;
    EXPECT_EQ(hex(found.out), hex(lines({std::string(kTitleRow), size_row(9), percent_row("100.00"),
                                         words_row(2), summary_row(row.shown, 2)})));
    const PlainRun missing =
        run_without_terminal(program_argv({"x" + row.name}), {}, dir.path(), environment);
    EXPECT_EQ(missing.status, ExitStatus::code(0)) << missing.err;
    EXPECT_EQ(hex(missing.out), hex(lines({not_found_row("X" + row.shown)})));
  }
}

TEST(NoTerminalTest, PromptReadsOneLineOfStandardInput) {
  TempDir dir;
  dir.write("notes.txt", "one two\r\n");
  const std::vector<std::string> argv = program_argv({});
  const std::string count_text = lines({std::string(kTitleRow), size_row(9), percent_row("100.00"),
                                        words_row(2), summary_row("NOTES.TXT", 2)});

  const PlainRun answered = run_without_terminal(argv, "notes.txt\nignored\n", dir.path());
  EXPECT_EQ(answered.status, ExitStatus::code(0)) << answered.err;
  EXPECT_TRUE(answered.out.starts_with("Enter filename: ")) << answered.out;
  EXPECT_TRUE(answered.out.ends_with(count_text)) << answered.out;
  EXPECT_EQ(answered.out.find('\x1b'), std::string::npos) << hex(answered.out);

  // End of input reads as an empty answer: nothing is counted.
  const PlainRun no_input = run_without_terminal(argv, "", dir.path());
  EXPECT_EQ(no_input.status, ExitStatus::code(0)) << no_input.err;
  EXPECT_TRUE(no_input.out.starts_with("Enter filename: ")) << no_input.out;
  EXPECT_EQ(no_input.out.find("Quibbletonia"), std::string::npos) << no_input.out;
}

// Standard output that cannot be written (full, a pipe nobody reads, a
// closed descriptor) loses the text: the program stops writing, reports the
// write error on standard error and ends with its number, in every mode.
TEST(NoTerminalTest, OutputThatCannotBeWrittenIsAFailure) {
  struct Output {
    const char* label;
    void (*make)();   // in the child, before the program starts: system calls only
    bool under_wine;  // wine's standard handles are its own: a descriptor closed under it is not
  };
  const Output outputs[] = {
      {"/dev/full",
       [] {
         const int full = ::open("/dev/full", O_WRONLY);
         if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) _exit(97);
       },
       true},
      {"a pipe nobody reads",
       [] {
         int ends[2];
         if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) _exit(97);
         ::close(ends[0]);
         ::close(ends[1]);
       },
       true},
      {"a closed descriptor", [] { ::close(STDOUT_FILENO); }, false},
  };
  struct Mode {
    const char* label;
    std::vector<std::string> arguments;
    std::string input;
  };
  const Mode modes[] = {
      {"a count", {"notes.txt"}, ""},
      {"a missing file", {"missing.txt"}, ""},
      {"the help screen", {"/?"}, ""},
      {"the prompt", {}, "notes.txt\n"},
  };
  for (const Output& output : outputs) {
    for (const Mode& mode : modes) {
      if (kWineConsole && !output.under_wine) continue;
      SCOPED_TRACE(std::string(output.label) + ", " + mode.label);
      TempDir dir;
      dir.write("notes.txt", "one two\r\n");
      test_support::SpawnOptions options;
      options.argv = program_argv(mode.arguments);
      options.environment = default_environment();
      options.working_directory = dir.path().string();
      options.in = test_support::SpawnOptions::Stream::pipe;
      options.input = mode.input;
      options.out = test_support::SpawnOptions::Stream::dev_null;
      options.err = test_support::SpawnOptions::Stream::pipe;
      options.before_exec = output.make;
      test_support::Spawn child(options);
      const auto deadline = Clock::now() + kDefaultDeadline;
      std::string errors;
      test_support::drain(child.errors(), errors, {}, deadline);
      EXPECT_EQ(child.wait(deadline), ExitStatus::code(101));
      EXPECT_EQ(errors, "Runtime error 101 at 0001:0085.\r\n");
    }
  }
}

// A terminal that declares itself dumb (an editor's shell buffer) gets the
// texts as without a terminal and no escape sequence at all, the block once
// at the end; the prompt is still read and edited there, erasing with BS.
TEST(NoTerminalTest, ADumbTerminalGetsNoEscapeSequence) {
  TempDir dir;
  // Some megabytes: many reads of the file, each of which could draw a block.
  dir.write("many.txt", repeat("word word\r\n", 400000));
  dir.write("notes.txt", "one two\r\n");
  std::vector<std::string> environment = default_environment();
  environment[1] = "TERM=dumb";
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    std::string keys;
    std::vector<std::string> screen;
  };
  const Row rows[] = {
      {"a count of many reads",
       {"many.txt"},
       "",
       {std::string(kTitleRow), size_row(4400000), percent_row("100.00"), words_row(800000),
        summary_row("MANY.TXT", 800000)}},
      {"the prompt, edited",
       {},
       "nox\x7ftes\x1b[D.t\x1b"
       "notes.tz\bxt\r",
       {"Enter filename: notes.txt", std::string(kTitleRow), size_row(9), percent_row("100.00"),
        words_row(2), summary_row("NOTES.TXT", 2)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SessionOptions options = program_in(dir.path(), row.arguments);
    options.environment = environment;
    TerminalSession session(std::move(options));
    if (!row.keys.empty()) {
      ASSERT_TRUE(session.wait_for_row(1, "Enter filename:"));
      session.send(row.keys);
    }
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_TRUE(shows_count_screen(session, row.screen));
    EXPECT_EQ(session.raw().find('\x1b'), std::string::npos) << hex(session.raw());
    EXPECT_EQ(occurrences(session.raw(), "File Size"), 1) << session.screen();
  }
}

}  // namespace
}  // namespace quiblton::e2e

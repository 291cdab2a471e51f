#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_session.hpp"

// What the end-to-end tests of quiblton share: where the program is and the
// texts of its screen.
namespace quiblton::e2e {

inline const std::string kProgram = QUIBLTON_PROGRAM;

// The words put in front of the program's path, separated by the unit
// separator in QUIBLTON_PROGRAM_LAUNCHER: the emulator of a cross build, none
// for a native one.
inline std::vector<std::string> launcher() {
  std::vector<std::string> words;
  std::string_view rest = QUIBLTON_PROGRAM_LAUNCHER;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\x1f'), rest.size());
    words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return words;
}

// The argv that starts `program` (the one built here unless given) with the
// given arguments: the only place the tests build one.
inline std::vector<std::string> program_argv(const std::vector<std::string>& arguments,
                                             const std::string& program = kProgram) {
  std::vector<std::string> argv = launcher();
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// The argv that runs `script` with `shell` -c, where "$@" starts the program:
// the program run from a shell, as a user runs it.
inline std::vector<std::string> from_a_shell(const std::string& shell, const std::string& script) {
  std::vector<std::string> argv = {shell, "-c", script, shell};
  const std::vector<std::string> program = program_argv({});
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

// Whether the program runs on wine's emulation of the Windows console (a
// Windows build): that console adds sequences of its own to what the program
// writes, so exact bytes are not checked, and it leaves the terminal's own
// signal keys on, so Ctrl-Z and Ctrl-\ stop or quit wine itself.
inline constexpr bool kWineConsole = QUIBLTON_WINE_CONSOLE;

// Waits until the program reads the keys itself: the terminal no longer
// echoes them. Wine's console takes the terminal only a moment after the
// program first asks for input, when its prompt may already show.
inline ::testing::AssertionResult wait_for_keys_taken(TerminalSession& session) {
  return session.wait_for([&] { return (session.settings().c_lflag & ECHO) == 0; },
                          "the terminal's echo off");
}

// QUIBLTON_VERSION_TEXT: the version set in project(), from the build.
inline constexpr std::string_view kTitleRow =
    "        Quibbletonia   Version " QUIBLTON_VERSION_TEXT;

// A run of the program in `directory`, with the given arguments.
inline SessionOptions program_in(const std::filesystem::path& directory,
                                 std::vector<std::string> arguments) {
  SessionOptions options;
  options.argv = program_argv(arguments);
  options.working_directory = directory;
  options.wine_console = kWineConsole;
  return options;
}

inline std::string size_row(long long size) { return "File Size (Bytes): " + std::to_string(size); }
inline std::string percent_row(std::string_view percent) {
  return "Percent Complete : " + std::string(percent) + "%";
}
inline std::string words_row(long long words) {
  return "Number of Words  : " + std::to_string(words);
}
inline std::string summary_row(std::string_view shown_name, long long words) {
  const std::string count = words > 1    ? std::to_string(words) + " words."
                            : words == 1 ? std::string("1 word.")
                                         : std::string("no words.");
  return "The file \"" + std::string(shown_name) + "\" contains " + count;
}
inline std::string not_found_row(std::string_view shown_name) {
  return "The file \"" + std::string(shown_name) + "\" was not found.";
}

// The rows an ASCII line takes on a screen of 80 columns: a line that fills
// the last column goes on at column 1 of the next row.
inline std::vector<std::string> wrapped(std::string_view line) {
  constexpr std::size_t kColumns = 80;
  std::vector<std::string> rows;
  do {
    rows.emplace_back(line.substr(0, kColumns));
    line.remove_prefix(std::min(line.size(), kColumns));
  } while (!line.empty());
  return rows;
}

// The six rows a finished count leaves on the screen (more when the summary
// is wider than the screen).
inline std::vector<std::string> count_screen(std::string_view shown_name, long long size,
                                             std::string_view percent, long long words) {
  std::vector<std::string> rows = {std::string(kTitleRow), "", size_row(size), percent_row(percent),
                                   words_row(words)};
  for (std::string& row : wrapped(summary_row(shown_name, words))) rows.push_back(row);
  return rows;
}

// Expects rows 1 to 6 to be `expected` and every row below to be empty.
inline ::testing::AssertionResult shows_count_screen(const TerminalSession& session,
                                                     const std::vector<std::string>& expected) {
  for (int r = 1; r <= session.rows(); ++r) {
    const std::size_t index = static_cast<std::size_t>(r - 1);
    const std::string want = index < expected.size() ? expected[index] : std::string();
    if (session.row(r) != want) {
      return ::testing::AssertionFailure()
             << "row " << r << " should read \"" << want << "\"\nscreen:\n"
             << session.screen();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quiblton::e2e

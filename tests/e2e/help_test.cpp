// The help screen on a real terminal: "/?" alone gives six lines where the
// cursor stands; every look-alike is a file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// What a shell left on the screen; it must still be there afterwards.
constexpr std::string_view kBefore = "$ earlier output\r\n$ quiblton /?\r\n";

SessionOptions after_a_shell(const std::vector<std::string>& arguments, const TempDir& dir) {
  SessionOptions options = program_in(dir.path(), arguments);
  options.written_before = std::string(kBefore);
  return options;
}

TEST(HelpScreen, SixLinesWhereTheCursorStandsAndExitZero) {
  TempDir dir;
  TerminalSession session(after_a_shell({"/?"}, dir));
  ASSERT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();

  // Not cleared: what stood before stays on rows 1 and 2.
  EXPECT_EQ(session.row(1), "$ earlier output") << session.screen();
  EXPECT_EQ(session.row(2), "$ quiblton /?") << session.screen();

  const std::vector<std::string> expected = {
      "",
      "    Quibbleton     Version " QUIBLTON_VERSION_TEXT
      "              A word counter for text files",
      "                            Free software under the MIT License",
      "",
      "         USAGE:   QUIBLTON [ENTER]",
      "OPTIONAL USAGE:   QUIBLTON [DRIVE:\\PATH\\]FILENAME.EXT",
  };
  for (std::size_t line = 0; line < expected.size(); ++line) {
    EXPECT_EQ(session.row(static_cast<int>(line) + 3), expected[line])
        << "help line " << line + 1 << "\n"
        << session.screen();
  }

  // The layout rules, apart from the wording: the notice after the version
  // begins with 14 blanks, the credit ends in column 63, the colons of the two
  // usage lines stand in column 15.
  const std::string title = session.row(4);
  ASSERT_GE(title.size(), 31u + 14u + 1u) << title;
  EXPECT_EQ(title.substr(31, 14), std::string(14, ' ')) << title;
  EXPECT_NE(title[31 + 14], ' ') << title;
  EXPECT_LE(title.size(), 80u) << title;
  const std::string credit = session.row(5);
  EXPECT_EQ(credit.size(), 63u) << credit;
  EXPECT_EQ(session.row(7).find(':'), 14u);
  EXPECT_EQ(session.row(8).find(':'), 14u);

  // Column 1 of the row after the sixth line.
  EXPECT_EQ(session.cursor(), std::make_pair(9, 1)) << session.screen();
  EXPECT_EQ(session.row(9), "") << session.screen();
}

// Anything but "/?" as the only argument is a file name: it is not found.
struct FileNameCase {
  std::string name;  // of the test case
  std::vector<std::string> arguments;
  std::string shown;  // FILENAME in the not-found message
};

void PrintTo(const FileNameCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << '"' << argument << "\" ";
}

class HelpLookAlike : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(HelpLookAlike, IsAFileNameThatIsNotFound) {
  const FileNameCase& c = GetParam();
  TempDir dir;  // empty: none of these names exists in it
  TerminalSession session(after_a_shell(c.arguments, dir));
  const std::string what =
      "arguments starting " + c.arguments.front() + " (" + hex(c.arguments.front()) + ")\n";
  ASSERT_EQ(session.wait_exit(), ExitStatus::code(0)) << what << session.screen();
  EXPECT_EQ(session.row(1), "$ earlier output") << what << session.screen();
  EXPECT_EQ(session.row(3), "The file \"" + c.shown + "\" was not found.")
      << what << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(4, 1)) << what << session.screen();
  EXPECT_EQ(session.raw().find("Quibbleton"), std::string::npos) << what << session.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Variants, HelpLookAlike,
    ::testing::Values(FileNameCase{"HelpWithSecondArgument", {"/?", "second"}, "/?"},
                      FileNameCase{"HelpTwice", {"/?", "/?"}, "/?"},
                      FileNameCase{"SlashH", {"/h"}, "/H"},
                      FileNameCase{"DashQuestion", {"-?"}, "-?"},
                      FileNameCase{"DashDashHelp", {"--help"}, "--HELP"},
                      FileNameCase{"HelpWithLetterAfter", {"/?x"}, "/?X"},
                      FileNameCase{"SlashAlone", {"/"}, "/"}),
    [](const ::testing::TestParamInfo<FileNameCase>& row) { return row.param.name; });

}  // namespace
}  // namespace quiblton::e2e

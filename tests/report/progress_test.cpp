// progress.cpp against a console that records what it is asked to do.

#include "report/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"

namespace quiblton::console {
namespace {
std::vector<std::string> calls;
ScreenState screen{80, 25, 0, 0, 0};
bool terminal = true;
}  // namespace

bool is_terminal() { return terminal; }
ScreenState screen_state() { return screen; }

void clear_screen() { calls.emplace_back("clear"); }
void cursor_to(int column, int row) {
  calls.push_back("cursor " + std::to_string(column) + "," + std::to_string(row));
}
void write(std::string_view text) { calls.push_back("write " + std::string(text)); }
void write_line(std::string_view text) { calls.push_back("line " + std::string(text)); }
Frame::Frame() { calls.emplace_back("frame"); }
Frame::~Frame() { calls.emplace_back("end frame"); }

}  // namespace quiblton::console

namespace quiblton::report {
namespace {

using console::calls;

void start(int columns, int rows, bool terminal = true) {
  console::screen = {columns, rows, 0, 0, 0};
  console::terminal = terminal;
  clear_screen();
  title_line(2.01L);
  calls.clear();
}

TEST(Progress, ClearsAndWritesTheTitleLine) {
  start(80, 25);
  clear_screen();
  title_line(2.01L);
  EXPECT_EQ(calls, (std::vector<std::string>{"clear", "line         Quibbletonia   Version 2.01"}));
}

// The whole block goes out in one frame, starting at column 1, row 3.
TEST(Progress, WritesTheBlockInOneFrameFromRowThree) {
  start(80, 25);
  progress_block(2000, {.COUNT = 175, .COUNT2 = 1000});
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "frame",
                       "cursor 1,3",
                       "line File Size (Bytes): 2000",
                       "line Percent Complete : 50.00%",
                       "line Number of Words  : 175",
                       "end frame",
                   }));
}

// A block goes over the previous one only while that one is where it was
// drawn; otherwise the screen is cleared and the title written first.
TEST(Progress, DrawsAnewWhenTheScreenMovedUnderTheLastBlock) {
  const std::vector<std::string> in_place = {
      "frame",
      "cursor 1,3",
      "line File Size (Bytes): 100",
      "line Percent Complete : 100.00%",
      "line Number of Words  : 7",
      "end frame",
  };
  std::vector<std::string> anew = in_place;
  anew.insert(anew.begin() + 1, {"clear", "line         Quibbletonia   Version 2.01"});
  struct Row {
    const char* label;
    int columns;
    bool terminal;
    void (*between)();  // what happens between the first block and the second
    bool drawn_anew;
  };
  const Row rows[] = {
      {"nothing moved", 80, true, [] {}, false},
      {"the size changed", 80, true, [] { ++console::screen.size_changes; }, true},
      {"the screen scrolled", 80, true, [] { ++console::screen.scrolls; }, true},
      {"resumed after a stop", 80, true, [] { ++console::screen.resumes; }, true},
      // 26 columns: "Percent Complete : 100.00%" fills the row and the cursor
      // moves on, so the words line would go one row lower than before.
      {"a line now wraps onto another row", 26, true, [] {}, true},
      {"the same rows at a narrow width", 27, true, [] {}, false},
      {"no terminal: nothing to draw over", 80, false, [] { ++console::screen.scrolls; }, false},
  };
  for (const Row& row : rows) {
    start(row.columns, 25, row.terminal);
    progress_block(100, {.COUNT = 3, .COUNT2 = 50});
    row.between();
    calls.clear();
    progress_block(100, {.COUNT = 7, .COUNT2 = 100});
    EXPECT_EQ(calls, row.drawn_anew ? anew : in_place) << row.label;
  }
}

// In the background (the screen is another job's) nothing is drawn: no title
// after the clear, no block. Back in the foreground, which the console counts
// as a resume, the block is drawn anew with the title first; on a console
// that takes no cursor moves, nothing is cleared and the title the background
// held back comes before the first block.
TEST(Progress, InTheBackgroundNothingIsDrawnAndBackInTheForegroundAllOfIt) {
  const std::string title = "line         Quibbletonia   Version 2.01";
  struct Row {
    const char* label;
    bool terminal;
    bool started_there;
    std::vector<std::string> back;  // the start of the first block back in the foreground
  };
  const Row rows[] = {
      {"started in the background", true, true, {"frame", "clear", title}},
      {"sent there after a block", true, false, {"frame", "clear", title}},
      {"started there, no cursor moves", false, true, {"frame", title}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    console::screen = {80, 25, 0, 0, 0, !row.started_there};
    console::terminal = row.terminal;
    calls.clear();
    clear_screen();
    title_line(2.01L);
    if (row.started_there) {
      EXPECT_EQ(calls, (std::vector<std::string>{"clear"}));
    } else {
      progress_block(100, {.COUNT = 3, .COUNT2 = 50});
      console::screen.foreground = false;
    }
    calls.clear();
    progress_block(100, {.COUNT = 5, .COUNT2 = 70});
    EXPECT_EQ(calls, std::vector<std::string>{}) << "in the background";
    console::screen.foreground = true;
    ++console::screen.resumes;
    progress_block(100, {.COUNT = 7, .COUNT2 = 100});
    std::vector<std::string> expected = row.back;
    for (const char* call :
         {"cursor 1,3", "line File Size (Bytes): 100", "line Percent Complete : 100.00%",
          "line Number of Words  : 7", "end frame"}) {
      expected.emplace_back(call);
    }
    EXPECT_EQ(calls, expected);
  }
}

}  // namespace
}  // namespace quiblton::report

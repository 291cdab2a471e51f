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
}  // namespace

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

TEST(Progress, ClearsAndWritesTheTitleLine) {
  calls.clear();
  clear_screen();
  title_line(2.01L);
  EXPECT_EQ(calls, (std::vector<std::string>{"clear", "line         Quibbletonia   Version 2.01"}));
}

// The whole block goes out in one frame, starting at column 1, row 3.
TEST(Progress, WritesTheBlockInOneFrameFromRowThree) {
  calls.clear();
  progress_block(2000, 1000, 175);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "frame",
                       "cursor 1,3",
                       "line File Size (Bytes): 2000",
                       "line Percent Complete : 50.00%",
                       "line Number of Words  : 175",
                       "end frame",
                   }));
}

}  // namespace
}  // namespace quiblton::report

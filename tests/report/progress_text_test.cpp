/*
 * Pins the exact text of the title and progress lines, and the moments at which a redraw falls
 * due. The redraw rule is handed its times by the test, so nothing here sleeps or depends on the
 * real clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "report/progress_text.hpp"
#include "report/redraw_rule.hpp"

namespace quiblton::report {
namespace {

TEST(ProgressText, TitleLine) {
  EXPECT_EQ(title_text(2.01L), "        Quibbletonia   Version 2.01");
  // 8 blanks, 12 letters, 3 blanks and 12 more characters: no line end is part of the text.
  EXPECT_EQ(title_text(2.01L).size(), 35U);
}

TEST(ProgressText, BlockLines) {
  struct Case {
    std::int64_t size, count2, count;
    std::array<std::string, 3> lines;
  };
  // 3 of 7 is 42.857...%, so 42.86 shows the rounding; size 0 must give 100.00% without a division
  // by zero, and 5000000000 does not fit in 32 bits.
  const Case cases[] = {
      {2000,
       2000,
       350,
       {"File Size (Bytes): 2000", "Percent Complete : 100.00%", "Number of Words  : 350"}},
      {7, 3, 0, {"File Size (Bytes): 7", "Percent Complete : 42.86%", "Number of Words  : 0"}},
      {200, 9, 1, {"File Size (Bytes): 200", "Percent Complete : 4.50%", "Number of Words  : 1"}},
      {0, 1, 0, {"File Size (Bytes): 0", "Percent Complete : 100.00%", "Number of Words  : 0"}},
      {5000000000,
       1,
       1,
       {"File Size (Bytes): 5000000000", "Percent Complete : 0.00%", "Number of Words  : 1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_text(c.size, {.COUNT = c.count, .COUNT2 = c.count2}), c.lines)
        << c.size << " " << c.count2 << " " << c.count;
  }
}

TEST(RedrawRule, DrawsFirstThenEveryFiftyMilliseconds) {
  using Clock = RedrawRule::Clock;
  using std::chrono::milliseconds;
  const Clock::time_point start{std::chrono::seconds(1000)};
  RedrawRule rule;
  EXPECT_TRUE(rule.due(start)) << "the first chunk draws";
  rule.drawn(start);
  EXPECT_FALSE(rule.due(start));
  // The limit is inclusive: 49 ms is too soon, 50 ms is due.
  EXPECT_FALSE(rule.due(start + milliseconds(49)));
  EXPECT_TRUE(rule.due(start + milliseconds(50)));
  EXPECT_TRUE(rule.due(start + milliseconds(400)));
  // Drawing resets the interval from the new time.
  rule.drawn(start + milliseconds(70));
  // 119 - 70 = 49 is too soon; measured from the first draw it would be due.
  EXPECT_FALSE(rule.due(start + milliseconds(119)));
  EXPECT_TRUE(rule.due(start + milliseconds(120)));
}

}  // namespace
}  // namespace quiblton::report

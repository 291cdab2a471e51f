#include "report/progress.hpp"

#include "console/console.hpp"

namespace quiblton::report {

void clear_screen() { console::clear_screen(); }

void title_line(long double version) { console::write_line(title_text(version)); }

void progress_block(std::int64_t size, std::int64_t count2, std::int64_t count) {
  // Written over the previous block without clearing: the numbers never
  // shrink, so each line covers the old one.
  const console::Frame frame;
  console::cursor_to(1, 3);
  for (const std::string& line : block_text(size, count2, count)) console::write_line(line);
}

}  // namespace quiblton::report

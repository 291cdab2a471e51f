#include "report/progress.hpp"

#include <array>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "report/progress_text.hpp"

namespace quiblton::report {
namespace {

// What the report drew since it last cleared the screen. A block is drawn
// over the previous one only while that one is still where it was drawn.
struct Drawing {
  std::string title;                // written again on a cleared screen
  console::ScreenState at_clear;    // the screen when it was cleared
  bool titled = false;              // the title written since
  std::array<int, 3> rows_taken{};  // by each line of the last block; 0: none yet
};

Drawing drawing;

// The rows a line of ASCII text takes from column 1: the console moves to the
// next row when a glyph fills the last column, and the line end moves again.
int rows_taken(std::string_view line, int columns) {
  return columns > 0 ? static_cast<int>(line.size()) / columns + 1 : 1;
}

void clear_and_note() {
  console::clear_screen();
  drawing.at_clear = console::screen_state();
  drawing.titled = false;
  drawing.rows_taken = {};
}

void write_title() {
  console::write_line(drawing.title);
  drawing.titled = true;
}

}  // namespace

void clear_screen() { clear_and_note(); }

// On the screen just cleared; in the background, where the screen is another
// job's, before the first block drawn.
void title_line(long double version) {
  drawing.title = title_text(version);
  if (drawing.at_clear.foreground) write_title();
}

void progress_block(std::int64_t size, const counting::Counters& counters) {
  const std::array<std::string, 3> lines = block_text(size, counters);
  // Taken before the Frame, inside which a change of size waits.
  const console::ScreenState now = console::screen_state();
  // In the background nothing is drawn. Brought to the foreground, the
  // program finds the screen moved, as after a resume, and draws it anew.
  if (!now.foreground) return;
  std::array<int, 3> taken{};
  for (std::size_t k = 0; k < lines.size(); ++k) taken[k] = rows_taken(lines[k], now.columns);
  // The numbers never shrink, so each line covers the old one, unless the
  // screen moved under the old block (a new size, a scroll on a screen too
  // small for it, a shell that wrote while the program was stopped) or a
  // line now wraps onto another row: then the screen is cleared and drawn
  // anew, so that no row mixes two drawings.
  const bool moved = now.size_changes != drawing.at_clear.size_changes ||
                     now.scrolls != drawing.at_clear.scrolls ||
                     now.resumes != drawing.at_clear.resumes;
  const bool reshaped = drawing.rows_taken[0] != 0 && taken != drawing.rows_taken;
  const console::Frame frame;
  if (console::is_terminal() && (moved || reshaped)) clear_and_note();
  if (!drawing.titled) write_title();
  console::cursor_to(1, 3);
  for (const std::string& line : lines) console::write_line(line);
  drawing.rows_taken = taken;
}

}  // namespace quiblton::report

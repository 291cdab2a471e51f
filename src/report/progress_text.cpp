/*
 * Builds the title and block lines as plain strings, leaving all drawing and cursor work to the
 * caller.
 */
#include "report/number_text.hpp"
#include "report/progress.hpp"

namespace quiblton::report {

std::string title_text(long double version) {
  return "        Quibbletonia   Version " + real_text(version, 1, 2);
}

// With size 3 and count2 1 the second line ends in "33.33%".
std::array<std::string, 3> block_text(std::int64_t size, std::int64_t count2, std::int64_t count) {
  return {
      "File Size (Bytes): " + integer_text(size, 0),
      "Percent Complete : " + percent_text(count2, size) + "%",
      "Number of Words  : " + integer_text(count, 1),
  };
}

}  // namespace quiblton::report

/*
 * Builds the screen's title and its three counter lines as plain strings; writing them is left to
 * the caller.
 */
#include "report/progress_text.hpp"

#include "report/number_text.hpp"

namespace quiblton::report {

std::string title_text(long double version) {
  return "        Quibbletonia   Version " + real_text(version, 1, 2);
}

std::array<std::string, 3> block_text(std::int64_t size, const counting::Counters& counters) {
  // COUNT2 of 1 in a size of 3 gives 33.33%.
  return {
      "File Size (Bytes): " + integer_text(size, 0),
      "Percent Complete : " + percent_text(counters.COUNT2, size) + "%",
      "Number of Words  : " + integer_text(counters.COUNT, 1),
  };
}

}  // namespace quiblton::report

#include "run/help_screen.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "report/number_text.hpp"

namespace quiblton::run {
namespace {

// Both lines stay inside the 80 columns of the console: line 2 is 31
// characters before its notice, and the notice begins with 14 blanks.
constexpr std::string_view kNotice = "              A word counter for text files";
constexpr std::string_view kCredit = "Free software under the MIT License";
constexpr std::size_t kCreditLastColumn = 63;

static_assert(31 + kNotice.size() <= 80);
static_assert(kCredit.size() <= kCreditLastColumn);

}  // namespace

void help_screen(long double version) {
  console::write_line("");
  console::write_line("    Quibbleton     Version " + report::real_text(version, 1, 2) +
                      std::string(kNotice));
  console::write_line(std::string(kCreditLastColumn - kCredit.size(), ' ') + std::string(kCredit));
  console::write_line("");
  console::write_line("         USAGE:   QUIBLTON [ENTER]");
  console::write_line("OPTIONAL USAGE:   QUIBLTON [DRIVE:\\PATH\\]FILENAME.EXT");
}

}  // namespace quiblton::run

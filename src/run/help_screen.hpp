#pragma once

namespace quiblton::run {

// The help screen for "/?": six lines written where the cursor stands, with
// no clearing. `version` is shown with two decimals.
void help_screen(long double version);

}  // namespace quiblton::run

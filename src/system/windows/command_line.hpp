#pragma once

#include <string>
#include <vector>

// The command line as wmain hands it over, in UTF-16, turned into the UTF-8
// arguments the program works with; a name goes back to UTF-16 unchanged
// when the file is opened.
namespace quiblton::system::win {

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);

}  // namespace quiblton::system::win

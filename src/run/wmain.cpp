#include <string>
#include <vector>

#include "run/run.hpp"
#include "system/windows/command_line.hpp"

// Windows hands over the command line in UTF-16; the names in it reach the
// file system unchanged through UTF-8 and back.
int wmain(int argc, wchar_t** argv) {
  quiblton::run::report_memory_failures();
  std::vector<std::string> arguments = quiblton::system::win::utf8_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return quiblton::run::main(argc, pointers.data());
}

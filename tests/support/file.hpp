#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quiblton::test_support {

// The whole content of a file, or an exception when it cannot be read. Reads
// in blocks rather than through istreambuf_iterator, whose inlined streambuf
// code GCC 12 reports as a null dereference at -O2 and above.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string bytes;
  char block[64 * 1024];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace quiblton::test_support

/*
 * Takes the available-memory figure from the start of /proc/meminfo with a single read into a
 * stack buffer; a failure at any step gives nullopt, so a caller never gets a made-up number.
 */
#include "system/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string_view>

namespace quiblton::system {

std::optional<std::int64_t> memory_available() {
  // Its third line since Linux 3.14, well within the first KiB.
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 1024> text{};
  const ssize_t got = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view info(text.data(), static_cast<std::size_t>(got));
  // The leading newline ties the name to the start of a line.
  constexpr std::string_view kName = "\nMemAvailable:";
  const std::size_t at = info.find(kName);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = info.find_first_not_of(' ', at + kName.size());
  if (from == std::string_view::npos) return std::nullopt;
  std::int64_t kib = 0;
  const auto [end, error] = std::from_chars(info.data() + from, info.data() + info.size(), kib);
  // A number cut off by the buffer's end lacks its unit and is refused.
  if (error != std::errc() || info.substr(static_cast<std::size_t>(end - info.data()), 3) != " kB")
    return std::nullopt;
  return kib * 1024;
}

}  // namespace quiblton::system

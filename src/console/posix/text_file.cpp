#include "console/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "console/failure.hpp"
#include "console/posix/signals.hpp"
#include "console/posix/system.hpp"
#include "console/threads.hpp"

namespace quiblton::console {
namespace {

// Aligned to a page, which makes the kernel's copy several times faster.
std::uint8_t* allocate_buffer() {
  std::uint8_t* buffer = allocate_page_buffer(kReadSize);
  if (buffer == nullptr) throw std::bad_alloc();
  return buffer;
}

int descriptor(std::intptr_t file) { return static_cast<int>(file); }

}  // namespace

TextFile::TextFile() : buffer_(allocate_buffer()) {}

TextFile::~TextFile() {
  if (file_ >= 0) sys::close(descriptor(file_));
  end_signals_aside();
  free_page_buffer(buffer_);
}

bool TextFile::open(const std::string& name) {
  if (file_ >= 0) close();
  const int fd = sys::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status {};
  if (sys::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    sys::close(fd);
    return false;
  }
  file_ = fd;
  regular_ = S_ISREG(status.st_mode);
  return true;
}

std::int64_t TextFile::size() {
  struct stat status {};
  if (sys::fstat(descriptor(file_), &status) != 0) fail(error_number(errno), kSizeQuery);
  regular_ = S_ISREG(status.st_mode);
  return static_cast<std::int64_t>(status.st_size);
}

TextFile::Block TextFile::read() {
  // A regular file's read never waits for bytes to come, but on a slow
  // medium it may take seconds, with the signals waiting for it: another
  // thread takes them meanwhile.
  if (regular_) take_signals_aside();
  const ssize_t count = regular_ ? sys::read(descriptor(file_), buffer_, kReadSize)
                                 : sys::read_when_ready(descriptor(file_), buffer_, kReadSize);
  if (count < 0) return {{}, errno};
  return {{buffer_, static_cast<std::size_t>(count)}, 0};
}

std::int64_t TextFile::read_at(std::span<std::uint8_t> into, std::int64_t offset) const {
  const ssize_t count =
      sys::pread(descriptor(file_), into.data(), into.size(), static_cast<off_t>(offset));
  return count < 0 ? -std::int64_t{errno} : std::int64_t{count};
}

void TextFile::close() {
  if (file_ < 0) return;
  end_signals_aside();
  const int fd = descriptor(file_);
  file_ = -1;
  if (sys::close(fd) != 0) fail(error_number(errno), kClose);
}

}  // namespace quiblton::console

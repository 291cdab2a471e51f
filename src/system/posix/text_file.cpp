#include "system/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/page_buffer.hpp"
#include "system/posix/system.hpp"

namespace quiblton::system {

// Aligned to a page, which makes the kernel's copy several times faster.
TextFile::TextFile() : buffer_(allocate_needed_page_buffer(kReadSize)) {}

TextFile::~TextFile() {
  if (file_ != kNoFile) sys::close(file_);
  sys::slow_reads_end();
  free_page_buffer(buffer_);
}

bool TextFile::open(const std::string& name) {
  if (file_ != kNoFile) close();
  const int fd = sys::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status {};
  if (sys::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    sys::close(fd);
    return false;
  }
  file_ = fd;
  regular_ = S_ISREG(status.st_mode);
  reads_wait_ = false;
  return true;
}

TextFile::Size TextFile::size() {
  struct stat status {};
  if (sys::fstat(file_, &status) != 0) return {0, errno};
  regular_ = S_ISREG(status.st_mode);
  return {static_cast<std::int64_t>(status.st_size), 0};
}

TextFile::Block TextFile::read() {
  // A regular file's read never waits for bytes to come, but on a slow
  // medium it may take seconds, with the signals waiting for it: another
  // thread takes them meanwhile. Not for what the page cache holds, which a
  // read at once gives: a file read from the cache starts no thread.
  ssize_t count = -1;
  if (!regular_) {
    count = sys::read_when_ready(file_, buffer_, kReadSize);
  } else {
    if (!reads_wait_) {
      count = sys::read_at_once(file_, buffer_, kReadSize);
      reads_wait_ = count < 0;
    }
    if (reads_wait_) {
      sys::slow_reads_begin();
      count = sys::read(file_, buffer_, kReadSize);
    }
  }
  if (count < 0) return {{}, errno};
  return {{buffer_, static_cast<std::size_t>(count)}, 0};
}

TextFile::Block TextFile::read_at(std::span<std::uint8_t> into, std::int64_t offset) const {
  const ssize_t count = sys::pread(file_, into.data(), into.size(), static_cast<off_t>(offset));
  if (count < 0) return {{}, errno};
  return {into.first(static_cast<std::size_t>(count)), 0};
}

SystemCode TextFile::close() {
  if (file_ == kNoFile) return 0;
  sys::slow_reads_end();
  const int fd = file_;
  file_ = kNoFile;
  return sys::close(fd) != 0 ? errno : 0;
}

}  // namespace quiblton::system

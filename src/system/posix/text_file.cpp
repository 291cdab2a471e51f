#include "system/text_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "system/page_buffer.hpp"
#include "system/posix/system.hpp"

namespace quiblton::system {
namespace {

TextFile::Read read_from(int fd, std::span<std::uint8_t> into, std::int64_t offset) {
  const ssize_t count = sys::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
  if (count < 0) return {{}, errno};
  return {into.first(static_cast<std::size_t>(count)), 0};
}

}  // namespace

// Aligned to a page, which makes the kernel's copy several times faster.
TextFile::TextFile() : buffer_(allocate_needed_page_buffer(kReadSize)) {}

TextFile::~TextFile() {
  if (direct_ != kNoFile) sys::close(direct_);
  unmap();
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

TextFile::Read TextFile::read() {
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

TextFile::Read TextFile::read_at(std::span<std::uint8_t> into, std::int64_t offset) const {
  return read_from(file_, into, offset);
}

void TextFile::will_read_in_order() const {
  // Only advice: a file system that takes none reads as before.
  static_cast<void>(::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL));
}

bool TextFile::open_direct() {
  if (direct_ != kNoFile) return true;
  // cachestat of the first page says whether the kernel tells; where it has
  // no cachestat, mincore does on a mapping of the file. Where it does not
  // tell this reader (EPERM), mincore would say that every page is there.
  if (sys::cached_pages(file_, 0, kDirectAlignment) < 0) {
    struct stat status {};
    if (errno != ENOSYS || sys::fstat(file_, &status) != 0 || status.st_size <= 0) return false;
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file_, 0);
    if (mapping == MAP_FAILED) return false;
    mapping_ = mapping;
    mapped_ = size;
  }
  // The open file itself, not its name, which may lead elsewhere by now.
  // Written here, not in a string that asks operator new for its memory.
  char self[32] = "/proc/self/fd/";
  const std::size_t prefix = std::char_traits<char>::length(self);
  *std::to_chars(self + prefix, self + sizeof(self) - 1, file_).ptr = '\0';
  direct_ = sys::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_DIRECT);
  if (direct_ == kNoFile) unmap();
  return direct_ != kNoFile;
}

std::int64_t TextFile::cached_pages(std::int64_t offset, std::int64_t length) const {
  if (mapping_ == nullptr) {
    return sys::cached_pages(file_, static_cast<off_t>(offset), static_cast<std::size_t>(length));
  }
  // Of the mapping only: a file grown since has no more pages known there.
  const auto mapped = static_cast<std::int64_t>(mapped_);
  const std::int64_t end = std::min(offset + length, mapped);
  constexpr std::int64_t kPage = kDirectAlignment;
  constexpr std::int64_t kPagesAsked = 256;
  unsigned char in_cache[kPagesAsked];
  std::int64_t there = 0;
  for (std::int64_t at = offset / kPage * kPage; at < end; at += kPagesAsked * kPage) {
    const std::int64_t pages = std::min(kPagesAsked, (end - at + kPage - 1) / kPage);
    if (::mincore(static_cast<std::uint8_t*>(mapping_) + at,
                  static_cast<std::size_t>(pages * kPage), in_cache) != 0)
      return -1;
    for (std::int64_t k = 0; k < pages; ++k) there += in_cache[k] & 1;
  }
  return there;
}

void TextFile::unmap() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
  mapped_ = 0;
}

TextFile::Read TextFile::read_direct_at(std::span<std::uint8_t> into, std::int64_t offset) const {
  return read_from(direct_, into, offset);
}

SystemCode TextFile::close() {
  // Only ever read: its close loses nothing, and the file's is what counts.
  if (direct_ != kNoFile) sys::close(std::exchange(direct_, kNoFile));
  unmap();
  if (file_ == kNoFile) return 0;
  sys::slow_reads_end();
  const int fd = file_;
  file_ = kNoFile;
  return sys::close(fd) != 0 ? errno : 0;
}

}  // namespace quiblton::system

#include "system/text_file.hpp"

#include <windows.h>

#include <type_traits>

#include "system/page_buffer.hpp"
#include "system/windows/system.hpp"

namespace quiblton::system {
namespace {

static_assert(std::is_same_v<NativeFile, HANDLE>);

SystemCode last_error() { return static_cast<SystemCode>(GetLastError()); }

}  // namespace

// As on POSIX, aligned to a page.
TextFile::TextFile() : buffer_(allocate_needed_page_buffer(kReadSize)) {}

TextFile::~TextFile() {
  if (file_ != kNoFile) win::system_calls().close_handle(file_);
  free_page_buffer(buffer_);
}

bool TextFile::open(const std::string& name) {
  if (file_ != kNoFile) close();
  // Read access only; others may go on reading and writing it, as on POSIX.
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  const HANDLE file = win::system_calls().create_file(
      win::to_utf16(name).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = file;
  return true;
}

TextFile::Size TextFile::size() {
  LARGE_INTEGER size{};
  if (!win::system_calls().get_file_size(file_, &size)) return {0, last_error()};
  regular_ = GetFileType(file_) == FILE_TYPE_DISK;
  return {size.QuadPart, 0};
}

// ReadFile on the handle: bytes as they are, never the C runtime's text mode,
// which would turn CR LF into LF and stop at a byte 26.
TextFile::Read TextFile::read() {
  DWORD count = 0;
  if (!win::system_calls().read_file(file_, buffer_, kReadSize, &count, nullptr)) {
    // A pipe whose writer has gone has simply ended.
    if (GetLastError() != ERROR_BROKEN_PIPE) return {{}, last_error()};
    count = 0;
  }
  return {{buffer_, count}, 0};
}

// ReadFile at an offset. On a handle opened for plain reads this moves the
// handle's position too; a count reads either in order or in regions, never
// both. Concurrent calls are each read at their own offset.
TextFile::Read TextFile::read_at(std::span<std::uint8_t> into, std::int64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD count = 0;
  const DWORD size = into.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(into.size());
  if (!win::system_calls().read_file(file_, into.data(), size, &count, &at)) {
    // At or past the physical end.
    if (GetLastError() == ERROR_HANDLE_EOF) return {into.first(0), 0};
    return {{}, last_error()};
  }
  return {into.first(count), 0};
}

// Windows reads every file through the cache (see the README): the readahead
// of FILE_FLAG_SEQUENTIAL_SCAN is asked for at the open, and no descriptor
// reads around the cache.
void TextFile::will_read_in_order() const {}

bool TextFile::open_direct() { return false; }

std::int64_t TextFile::cached_pages(std::int64_t /*offset*/, std::int64_t /*length*/) const {
  return -1;
}

void TextFile::unmap() {}

TextFile::Read TextFile::read_direct_at(std::span<std::uint8_t> /*into*/,
                                        std::int64_t /*offset*/) const {
  return {{}, ERROR_NOT_SUPPORTED};
}

SystemCode TextFile::close() {
  if (file_ == kNoFile) return 0;
  const HANDLE file = file_;
  file_ = kNoFile;
  return win::system_calls().close_handle(file) ? 0 : last_error();
}

}  // namespace quiblton::system

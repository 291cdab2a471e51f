#include "console/text_file.hpp"

#include <windows.h>

#include <new>

#include "console/failure.hpp"
#include "console/threads.hpp"
#include "console/windows/system.hpp"

namespace quiblton::console {
namespace {

HANDLE handle_of(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT: the handle kept as an integer
}

std::intptr_t kept(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

int last_error() { return static_cast<int>(GetLastError()); }

}  // namespace

// As on POSIX, aligned to a page.
TextFile::TextFile() : buffer_(allocate_page_buffer(kReadSize)) {
  if (buffer_ == nullptr) throw std::bad_alloc();
}

TextFile::~TextFile() {
  if (file_ != kClosed) win::system_calls().close_handle(handle_of(file_));
  free_page_buffer(buffer_);
}

bool TextFile::open(const std::string& name) {
  if (file_ != kClosed) close();
  // Read access only; others may go on reading and writing it, as on POSIX.
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  const HANDLE file = win::system_calls().create_file(
      win::to_utf16(name).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  file_ = kept(file);
  return true;
}

std::int64_t TextFile::size() {
  LARGE_INTEGER size{};
  if (!win::system_calls().get_file_size(handle_of(file_), &size)) {
    fail(error_number(last_error()), kSizeQuery);
  }
  regular_ = GetFileType(handle_of(file_)) == FILE_TYPE_DISK;
  return size.QuadPart;
}

// ReadFile on the handle: bytes as they are, never the C runtime's text mode,
// which would turn CR LF into LF and stop at a byte 26.
TextFile::Block TextFile::read() {
  DWORD count = 0;
  if (!win::system_calls().read_file(handle_of(file_), buffer_, kReadSize, &count, nullptr)) {
    // A pipe whose writer has gone has simply ended.
    if (GetLastError() != ERROR_BROKEN_PIPE) return {{}, last_error()};
    count = 0;
  }
  return {{buffer_, count}, 0};
}

// ReadFile at an offset. On a handle opened for plain reads this moves the
// handle's position too; a count reads either in order or in regions, never
// both. Concurrent calls are each read at their own offset.
std::int64_t TextFile::read_at(std::span<std::uint8_t> into, std::int64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD count = 0;
  const DWORD size = into.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(into.size());
  if (!win::system_calls().read_file(handle_of(file_), into.data(), size, &count, &at)) {
    // At or past the physical end.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return -std::int64_t{last_error()};
  }
  return count;
}

void TextFile::close() {
  if (file_ == kClosed) return;
  const HANDLE file = handle_of(file_);
  file_ = kClosed;
  if (!win::system_calls().close_handle(file)) fail(error_number(last_error()), kClose);
}

}  // namespace quiblton::console

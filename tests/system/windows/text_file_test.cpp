// The Windows layer's files and failure report, run under wine in CI: names
// through UTF-16, bytes read as they are, the size from the handle, and every
// failing call reported with its number and location.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "support/temp_dir.hpp"
#include "system/failure.hpp"
#include "system/text_file.hpp"
#include "system/windows/system.hpp"

namespace quiblton::system {
namespace {

using test_support::hex;
using test_support::TempDir;

// Reads until a read gives no bytes. A failed read gives none either, so the loop ends there too
// and the error is dropped; callers see a failure only as text that is too short.
std::string read_whole(TextFile& file) {
  std::string text;
  for (auto bytes = file.read().bytes; !bytes.empty(); bytes = file.read().bytes) {
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return text;
}

// Binary mode keeps each "\n" from being written as "\r\n". The stream is a temporary, so the file
// is flushed and closed before the function returns and a test may open it at once.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WindowsErrorNumber, MapsTheLastErrorToTheReportedNumber) {
  struct Row {
    DWORD last_error;
    int number;
  };
  // 162 is shared by several codes, 0 among them, so a reported 162 does not tell which call
  // failed or why; the other numbers here each belong to one code.
  const Row rows[] = {
      {ERROR_FILE_NOT_FOUND, 2},      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4}, {ERROR_ACCESS_DENIED, 5},
      {ERROR_WRITE_PROTECT, 150},     {ERROR_BAD_UNIT, 162},
      {ERROR_NOT_READY, 152},         {ERROR_CRC, 154},
      {ERROR_INVALID_HANDLE, 162},    {ERROR_SHARING_VIOLATION, 162},
      {ERROR_HANDLE_DISK_FULL, 162},  {0, 162},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_number(static_cast<int>(row.last_error)), row.number)
        << "GetLastError " << row.last_error;
  }
}

TEST(WindowsNames, TravelThroughUtf8Unchanged) {
  // wchar_t has 16 bits on Windows, so U+1F600 is a pair of surrogates here, while the last two
  // names hold half a pair each.
  const std::wstring names[] = {
      L"plain.txt",
      L"stra\u00dfe \u00c4\u00d6\u00dc \u20ac.txt",
      L"\u4e2d\u6587.txt",
      L"\U0001F600 smile.txt",
      // Windows lets a name hold an unpaired surrogate; it must still open.
      std::wstring(L"lone ") + wchar_t(0xD800) + L" high",
      std::wstring(L"lone ") + wchar_t(0xDFFF) + L" low",
  };
  for (const std::wstring& name : names) {
    const std::string utf8 = win::to_utf8(name);
    EXPECT_EQ(win::to_utf16(utf8), name) << hex(utf8);
  }
  // The round trip alone would also pass if both directions shared a mistake, so the bytes are
  // pinned: two, three and four of them. The surrogate pair must come out as one four-byte
  // character, not as two of three bytes.
  EXPECT_EQ(win::to_utf8(L"\u00e9\u4e2d\U0001F600"), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// Each stray byte gets its own U+FFFD: E4 B8, the first two bytes of a three-byte character,
// becomes two of them, not one.
TEST(WindowsNames, BytesOfNoWholeCharacterBecomeReplacementCharacters) {
  // A name cut inside a character at the prompt's limit, and stray bytes.
  EXPECT_EQ(win::to_utf16("ab\xE4\xB8"), std::wstring(L"ab\uFFFD\uFFFD"));
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "a" would become part of \xFF.
  EXPECT_EQ(win::to_utf16("\xFF"
                          "a\xC0\xAF"),
            std::wstring(L"\uFFFDa\uFFFD\uFFFD"));
}

TEST(WindowsTextFile, ReadsEveryByteAsItIs) {
  const TempDir dir;
  // Text mode would turn "\r\n" into "\n" and may take 0x1A (Ctrl-Z) as the end of the file, so
  // both stand early, with more bytes after them.
  std::string bytes = "one\r\ntwo\x1a three\n\r\x1a\x1a";
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  bytes += std::string(600 * 1024, 'x');  // more than one read
  const std::filesystem::path path = dir.path() / "every byte.txt";
  write_file(path, bytes);
  TextFile file;
  ASSERT_TRUE(file.open(win::to_utf8(path.wstring())));
  // 19 bytes of text, 256 byte values and 614400 of 'x' make 614675.
  EXPECT_EQ(file.size().bytes, static_cast<std::int64_t>(bytes.size()));
  const std::string read = read_whole(file);
  EXPECT_EQ(read.size(), bytes.size());
  // EXPECT_TRUE and not EXPECT_EQ, which would print both texts, over 600 KB each, on a failure.
  EXPECT_TRUE(read == bytes) << "the bytes differ from the file's";
  file.close();
}

TEST(WindowsTextFile, OpensNamesBeyondTheAnsiCodePage) {
  // Declared before the file, so destroyed after it.
  const TempDir dir;
  const std::filesystem::path path = dir.path() / L"\u4e2d \u00df \U0001F600.txt";
  write_file(path, "a b\r\n");
  TextFile file;
  ASSERT_TRUE(file.open(win::to_utf8(path.wstring())));
  EXPECT_EQ(read_whole(file), "a b\r\n");
}

TEST(WindowsTextFile, SizeIsSixtyFourBit) {
  const TempDir dir;
  const std::filesystem::path path = dir.path() / "big.txt";
  write_file(path, "");
  // 4294967301: a size cut to its low 32 bits would come out as 5.
  constexpr std::uintmax_t kBig = (std::uintmax_t{1} << 32) + 5;
  std::filesystem::resize_file(path, kBig);
  TextFile file;
  ASSERT_TRUE(file.open(win::to_utf8(path.wstring())));
  EXPECT_EQ(file.size().bytes, static_cast<std::int64_t>(kBig));
}

// The regions the threads read: at their offsets, whatever was read before,
// and 0 at or past the end; a disk file is regular.
TEST(WindowsTextFile, ReadsRegionsAtTheirOffsets) {
  const TempDir dir;
  std::string bytes;
  // The letters repeat every 26 bytes, so the text tells where a read began: offset 65536 starts
  // with 'q' (65536 % 26 is 16), where a read that ignored its offset would start with 'a'.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>('a' + i % 26);
  const std::filesystem::path path = dir.path() / "regions.txt";
  write_file(path, bytes);
  TextFile file;
  ASSERT_TRUE(file.open(win::to_utf8(path.wstring())));
  file.size();
  EXPECT_TRUE(file.regular());
  struct Row {
    std::int64_t offset;
    std::size_t length;
    std::int64_t got;
  };
  // The file ends at 100000, so 100 bytes asked for at 99990 give 10. The last row goes back to
  // the start after reads past the end. No length may exceed the 4096 bytes of the buffer below.
  const Row rows[] = {{0, 10, 10},     {65536, 4096, 4096}, {99990, 100, 10},
                      {100000, 10, 0}, {5000000, 10, 0},    {3, 7, 7}};
  std::vector<std::uint8_t> into(4096);
  for (const Row& row : rows) {
    const TextFile::Read got = file.read_at({into.data(), row.length}, row.offset);
    EXPECT_EQ(got.error, 0) << "at " << row.offset;
    ASSERT_EQ(static_cast<std::int64_t>(got.bytes.size()), row.got) << "at " << row.offset;
    // The bytes are a view into the caller's buffer, and point at its start even when there are
    // none.
    EXPECT_EQ(got.bytes.data(), into.data()) << "at " << row.offset;
    const std::string read(got.bytes.begin(), got.bytes.end());
    // substr() throws for a start beyond the end, so offset 5000000 is brought down to 100000,
    // where it gives an empty string.
    const std::size_t from = std::min(static_cast<std::size_t>(row.offset), bytes.size());
    EXPECT_EQ(read, bytes.substr(from, got.bytes.size())) << "at " << row.offset;
  }
}

TEST(WindowsTextFile, AFailedRegionReadGivesTheErrorCode) {
  const TempDir dir;
  const std::filesystem::path path = dir.path() / "region.txt";
  write_file(path, "some text");
  win::SystemCalls calls = win::real_system_calls();
  calls.read_file = [](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
    SetLastError(ERROR_CRC);
    return FALSE;
  };
  TextFile file;
  ASSERT_TRUE(file.open(win::to_utf8(path.wstring())));
  const win::ScopedSystemCalls seam(calls);
  std::uint8_t into[16];
  const TextFile::Read got = file.read_at(into, 0);
  EXPECT_TRUE(got.bytes.empty());
  EXPECT_EQ(got.error, static_cast<SystemCode>(ERROR_CRC));
  EXPECT_EQ(error_number(got.error), 154);
}

// One TextFile takes all four names in turn, so a failed open must leave it fit for the next.
TEST(WindowsTextFile, MissingFilesAndDirectoriesDoNotOpen) {
  const TempDir dir;
  TextFile file;
  EXPECT_FALSE(file.open(win::to_utf8((dir.path() / "missing.txt").wstring())));
  EXPECT_FALSE(file.open(win::to_utf8((dir.path() / "no dir" / "x.txt").wstring())));
  EXPECT_FALSE(file.open(win::to_utf8(dir.path().wstring())));
  EXPECT_FALSE(file.open(""));
}

// The failing calls of the text file, through the seam.
class WindowsFailure : public ::testing::Test {
 protected:
  // The error_code form does not throw, which in a destructor would end the whole run. The test
  // body's own files are destroyed by then.
  ~WindowsFailure() override {
    std::error_code ignored;
    std::filesystem::remove(text_path_, ignored);
  }

  // Named after the test, so that tests running at once never share them.
  static std::filesystem::path shared_path(const std::string& what) {
    return std::filesystem::temp_directory_path() /
           ("quiblton-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            what);
  }

  // Set while the fixture is constructed, when its test is already the current one. Only the
  // test's name goes in, not the suite's.
  std::filesystem::path text_path_ = shared_path("text.txt");
};

namespace fault {
// Picks the call that fails: "size", "first read", "later read" or "close"; any other word lets
// all calls through. These are globals because the hooks capture nothing, and they outlast a test,
// so each test sets what it depends on.
const char* call = "";
DWORD last_error = 0;
// Counts the reads that go through as well as the failing one, so it must be zeroed before each
// case.
int reads = 0;
}  // namespace fault

// Starts from the real calls and replaces three. The hooks look at the fault when they are called,
// not when the table is made, so a test can move the fault while the seam is in place.
win::SystemCalls failing_calls() {
  win::SystemCalls calls = win::real_system_calls();
  calls.get_file_size = [](HANDLE file, PLARGE_INTEGER size) -> BOOL {
    if (std::string(fault::call) != "size")
      return win::real_system_calls().get_file_size(file, size);
    SetLastError(fault::last_error);
    return FALSE;
  };
  calls.read_file = [](HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                       LPOVERLAPPED overlapped) -> BOOL {
    // Made a string so that == compares the text and not the pointers.
    const std::string call = fault::call;
    ++fault::reads;
    if ((call == "first read" && fault::reads == 1) ||
        (call == "later read" && fault::reads == 2)) {
      SetLastError(fault::last_error);
      return FALSE;
    }
    return win::real_system_calls().read_file(file, buffer, size, read, overlapped);
  };
  calls.close_handle = [](HANDLE handle) -> BOOL {
    if (std::string(fault::call) == "close") {
      // The handle is really closed, so the pretended failure leaks nothing. The error is set
      // afterwards, since the real close could change it.
      win::real_system_calls().close_handle(handle);
      SetLastError(fault::last_error);
      return FALSE;
    }
    return win::real_system_calls().close_handle(handle);
  };
  return calls;
}

// The size query and the close give GetLastError's code; the failure report
// is the run's.
TEST_F(WindowsFailure, TheSizeQueryAndTheCloseGiveTheirCodes) {
  write_file(text_path_, "a b c");
  for (const DWORD last_error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_WRITE_PROTECT}}) {
    TextFile file;
    ASSERT_TRUE(file.open(win::to_utf8(text_path_.wstring())));
    fault::last_error = last_error;
    fault::call = "size";
    const win::ScopedSystemCalls seam(failing_calls());
    EXPECT_EQ(file.size().error, static_cast<SystemCode>(last_error));
    fault::call = "close";
    EXPECT_EQ(file.close(), static_cast<SystemCode>(last_error));
    // The fault is still "close", so a 0 here means the handle was given up at the first close and
    // not closed again.
    EXPECT_EQ(file.close(), 0) << "closed the first time, failure or not";
  }
}

// A failed read is the count's to report: the read gives GetLastError's code,
// after the bytes before it, and the error number follows from it.
TEST_F(WindowsFailure, AFailedReadGivesItsCode) {
  // More than one read's worth, so that a second read has bytes to fetch when it is made to fail.
  write_file(text_path_, std::string(600 * 1024, 'w'));
  struct Row {
    const char* call;
    DWORD last_error;
    int number;
  };
  const Row rows[] = {{"first read", ERROR_CRC, 154},
                      {"later read", ERROR_NOT_READY, 152},
                      {"later read", ERROR_SHARING_VIOLATION, 162}};
  for (const Row& row : rows) {
    fault::call = row.call;
    fault::last_error = row.last_error;
    // Zeroed before the open, so "first read" counts from there: the rows hold only while opening
    // reads nothing.
    fault::reads = 0;
    const win::ScopedSystemCalls seam(failing_calls());
    TextFile file;
    ASSERT_TRUE(file.open(win::to_utf8(text_path_.wstring())));
    if (std::string(row.call) == "later read") {
      EXPECT_EQ(file.read().bytes.size(), kReadSize) << row.call;
    }
    const TextFile::Read failed = file.read();
    EXPECT_EQ(failed.error, static_cast<SystemCode>(row.last_error)) << row.call;
    EXPECT_TRUE(failed.bytes.empty()) << row.call;
    EXPECT_EQ(error_number(failed.error), row.number) << row.call;
    file.close();
  }
}

// A pipe whose writer has gone (ERROR_BROKEN_PIPE) has ended, as a read of
// no bytes ends a file: no failure, at the first read or a later one.
TEST_F(WindowsFailure, APipeWhoseWriterHasGoneHasEnded) {
  write_file(text_path_, std::string(600 * 1024, 'w'));
  // An ordinary file plays the pipe. In the later case it still has bytes left, so the end seen
  // comes from the error code, not from the end of the file.
  for (const char* call : {"first read", "later read"}) {
    fault::call = call;
    fault::last_error = ERROR_BROKEN_PIPE;
    fault::reads = 0;
    const win::ScopedSystemCalls seam(failing_calls());
    TextFile file;
    ASSERT_TRUE(file.open(win::to_utf8(text_path_.wstring())));
    if (std::string(call) == "later read") {
      EXPECT_EQ(file.read().bytes.size(), kReadSize) << call;
    }
    const TextFile::Read ended = file.read();
    EXPECT_EQ(ended.error, 0) << call;
    EXPECT_TRUE(ended.bytes.empty()) << call;
    file.close();
  }
}

// The hooks are in place but no fault is chosen, which shows that they pass the size, the reads
// and the close through unchanged.
TEST_F(WindowsFailure, ReadingToTheEndWithoutAFaultEndsNormally) {
  write_file(text_path_, "a b c");
  fault::call = "none";
  fault::reads = 0;
  const win::ScopedSystemCalls seam(failing_calls());
  TextFile file;
  ASSERT_TRUE(file.open(win::to_utf8(text_path_.wstring())));
  EXPECT_EQ(file.size().bytes, 5);
  EXPECT_EQ(read_whole(file), "a b c");
  file.close();
}

}  // namespace
}  // namespace quiblton::system

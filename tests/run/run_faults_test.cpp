// Every place of the whole program that tests a file operation, driven to fail
// through the system-call seam while the program runs on a pseudo-terminal:
// the failure report on standard output with its error number and location,
// that number as the exit status, the terminal settings as they were found,
// and nothing written to the terminal after the failed operation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/run.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run {
namespace {

using system::kReadSize;
using system::real_system_calls;
using system::SystemCalls;
using test_support::hex;
using test_support::PtyChild;

enum class Operation { open, open_check, size, read, read_at, close };

const char* name_of(Operation op) {
  switch (op) {
    case Operation::open:
      return "open";
    case Operation::open_check:
      return "open's fstat";
    case Operation::size:
      return "size query";
    case Operation::read:
      return "read";
    case Operation::read_at:
      return "read at 256 KiB times";
    case Operation::close:
      return "close";
  }
  return "?";
}

// The fault: the nth call (from 1) of one operation on the counted file;
// for read_at, the read of the file's nth stretch of 256 KiB, by read() in
// order or by pread() on the threads that read a big file in regions.
// The seam is shared with the console, so calls are told apart by the file's
// descriptor.
namespace fault {
std::string path;
Operation operation = Operation::read;
int nth = 1;
int errno_value = 0;
int file = -1;
int fstats = 0;
int reads = 0;

bool strikes(int calls) {
  if (calls != nth) return false;
  errno = errno_value;
  return true;
}
int open(const char* name, int flags) {
  if (path == name && operation == Operation::open && strikes(1)) return -1;
  const int fd = real_system_calls().open(name, flags);
  if (path == name) file = fd;
  return fd;
}
int fstat(int fd, struct stat* status) {
  if (fd == file) {
    ++fstats;
    if (operation == Operation::open_check && strikes(fstats)) return -1;
    if (operation == Operation::size && strikes(fstats - 1)) return -1;
  }
  return real_system_calls().fstat(fd, status);
}
constexpr auto kStretch = static_cast<off_t>(kReadSize);
ssize_t read(int fd, void* buffer, std::size_t size) {
  if (fd == file && operation == Operation::read && strikes(++reads)) return -1;
  if (fd == file && operation == Operation::read_at &&
      strikes(static_cast<int>(::lseek(fd, 0, SEEK_CUR) / kStretch) + 1)) {
    return -1;
  }
  return real_system_calls().read(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (fd == file && operation == Operation::read_at &&
      strikes(static_cast<int>(offset / kStretch) + 1)) {
    return -1;
  }
  return real_system_calls().pread(fd, buffer, size, offset);
}
int close(int fd) {
  const bool ours = fd == file;
  const int result = real_system_calls().close(fd);
  if (ours && operation == Operation::close && strikes(1)) return -1;
  return result;
}
}  // namespace fault

struct Row {
  Operation operation;
  int nth;
  int errno_value;
  bool prompt;            // the name typed at the prompt rather than given
  std::string file;       // what the counted file holds
  int status;             // exit status
  std::string report;     // the whole of standard output
  std::string last_sent;  // what the terminal received last; empty: nothing at all
};

using test_support::same_settings;

std::string lines(int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += "one two\r\n";
  return text;
}

class RunFaultsTest : public ::testing::Test {
 protected:
  void run(const Row& row) {
    const std::string path = temp_.write("words.txt", row.file).string();
    const std::string what = std::string(name_of(row.operation)) + " call " +
                             std::to_string(row.nth) + ", errno " +
                             std::to_string(row.errno_value) + (row.prompt ? ", prompt" : "");
    PtyChild child([&] {
      fault::path = path;
      fault::operation = row.operation;
      fault::nth = row.nth;
      fault::errno_value = row.errno_value;
      SystemCalls calls = real_system_calls();
      calls.open = fault::open;
      calls.fstat = fault::fstat;
      calls.read = fault::read;
      calls.read_at_once = nullptr;  // every read through the one above
      calls.pread = fault::pread;
      calls.close = fault::close;
      system::replace_system_calls(calls);
      std::string program = "quiblton";
      std::string name = path;
      std::vector<char*> argv{program.data()};
      if (!row.prompt) argv.push_back(name.data());
      argv.push_back(nullptr);
      _exit(run::main(static_cast<int>(argv.size()) - 1, argv.data()));
    });
    if (row.prompt) {
      child.screen_until("Enter filename: ");
      child.type(path + "\r");
    }
    const auto result = child.wait();
    EXPECT_EQ(result.exit_code, row.status) << what;
    EXPECT_EQ(result.out, row.report) << what << ": " << hex(result.out);
    EXPECT_TRUE(same_settings(child.modes(), child.found_modes())) << what;
    const std::string& sent = child.screen();
    if (row.last_sent.empty()) {
      EXPECT_EQ(sent, "") << what << ": " << hex(sent);
    } else {
      EXPECT_TRUE(
          sent.size() >= row.last_sent.size() &&
          sent.compare(sent.size() - row.last_sent.size(), std::string::npos, row.last_sent) == 0)
          << what << ": the terminal got, last, "
          << hex(sent.substr(sent.size() - std::min(sent.size(), row.last_sent.size() + 16)));
    }
  }

  test_support::TempDir temp_;
};

TEST_F(RunFaultsTest, EachFailingFileOperationEndsWithItsReportAndNothingMore) {
  using enum Operation;
  const std::string block_of_18 = "Number of Words  : 18\r\n";
  const std::string big(std::size_t{600} * 1024, 'w');
  const Row rows[] = {
      // The size query: in argument mode before anything is written, at the
      // prompt after the screen was cleared.
      {size, 1, EIO, false, "a b\r\n", 154, "Runtime error 154 at 0001:0041.\r\n", ""},
      {size, 1, EACCES, false, "a b\r\n", 5, "Runtime error 005 at 0001:0041.\r\n", ""},
      {size, 1, EOVERFLOW, true, "a b\r\n", 162, "Runtime error 162 at 0001:0041.\r\n", "\x1b[2J"},
      // The first read, right after the title line.
      {read, 1, EIO, false, "a b\r\n", 154, "Runtime error 154 at 0001:0052.\r\n",
       QUIBLTON_VERSION_TEXT "\r\n"},
      {read, 1, EISDIR, true, "a b\r\n", 5, "Runtime error 005 at 0001:0052.\r\n",
       QUIBLTON_VERSION_TEXT "\r\n"},
      // A later read, the look-ahead of the end-of-text test: after the block
      // of the first chunk, or in the middle of a file of several blocks.
      {read, 2, EIO, false, lines(12), 154, "Runtime error 154 at 0001:0063.\r\n", block_of_18},
      {read, 2, ENXIO, false, "a b", 152, "Runtime error 152 at 0001:0063.\r\n",
       QUIBLTON_VERSION_TEXT "\r\n"},
      {read, 3, ENOMEDIUM, false, big, 152, "Runtime error 152 at 0001:0063.\r\n",
       "Number of Words  : 0\r\n"},
      // The close, after the last block and before the summary sentence.
      {close, 1, EIO, false, lines(12), 154, "Runtime error 154 at 0001:0074.\r\n",
       "Number of Words  : 24\r\n"},
      {close, 1, EBADF, true, "", 162, "Runtime error 162 at 0001:0074.\r\n",
       "Number of Words  : 0\r\n"},
  };
  for (const Row& row : rows) run(row);
}

// A file big enough to be read on several threads, where there are several
// processors: a failed read counts where a reading in order meets it, and not
// after a 26 that ended the text.
TEST_F(RunFaultsTest, AFailingReadOfABigFileEndsWithItsReportInFileOrder) {
  using enum Operation;
  const std::string blanks(std::size_t{20} << 20, ' ');
  std::string ended = blanks;
  ended[3 * kReadSize + 5] = '\x1a';
  const std::string block_of_0 = "Number of Words  : 0\r\n";
  const Row rows[] = {
      {read_at, 1, EIO, false, blanks, 154, "Runtime error 154 at 0001:0052.\r\n",
       QUIBLTON_VERSION_TEXT "\r\n"},
      {read_at, 7, EIO, false, blanks, 154, "Runtime error 154 at 0001:0063.\r\n", block_of_0},
      {read_at, 7, ENOMEDIUM, true, blanks, 152, "Runtime error 152 at 0001:0063.\r\n", block_of_0},
      {read_at, 7, EIO, false, ended, 0, "", "\" contains no words.\r\n"},
  };
  for (const Row& row : rows) run(row);
}

// The open of the counted file is the one operation without a report: any
// failure of it, its check that the name is no directory included, is "not
// found" with exit status 0.
TEST_F(RunFaultsTest, AFailingOpenIsNotFound) {
  using enum Operation;
  const Row rows[] = {
      {open, 1, EIO, false, "a b\r\n", 0, "", "\" was not found.\r\n"},
      {open, 1, EMFILE, true, "a b\r\n", 0, "", "\" was not found.\r\n"},
      {open_check, 1, EIO, false, "a b\r\n", 0, "", "\" was not found.\r\n"},
  };
  for (const Row& row : rows) run(row);
}

}  // namespace
}  // namespace quiblton::run

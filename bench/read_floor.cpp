// The read-only floor of bench/compare.sh: as many threads as the CPUs this
// process may use, each taking the next region of 256 KiB from an atomic
// counter, as the program's readers do, and reading it with pread into a
// page-aligned buffer of its own, the file's readahead told that the reads
// go in order, as the program tells it; nothing is done with the bytes. What
// the program takes beyond this is its counting, its start and its fold.
//
//   read_floor FILE            through the page cache
//   read_floor --direct FILE   around it: O_DIRECT into buffers of huge pages,
//                              the device's own speed
//   read_floor --touch FILE    the same, and a word of every 64 bytes read
//                              after each read: what bringing the bytes into
//                              the processor adds (a count must read them)
//
// Prints the bytes read; exits 1 when a read fails.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kRegion = std::size_t{256} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::atomic<long long> next_region{0};
std::atomic<long long> bytes_read{0};
std::atomic<bool> failed{false};
std::atomic<std::uint64_t> touched{0};

void read_regions(int fd, long long size, std::uint8_t* buffer, bool touch) {
  std::uint64_t sum = 0;
  for (;;) {
    const long long offset = next_region.fetch_add(1) * static_cast<long long>(kRegion);
    if (offset >= size) return;
    const ssize_t got = ::pread(fd, buffer, kRegion, offset);
    if (got < 0) {
      failed = true;
      return;
    }
    bytes_read += got;
    for (ssize_t at = 0; touch && at + 8 <= got; at += 64) {
      std::uint64_t word = 0;
      std::memcpy(&word, buffer + at, sizeof(word));
      sum += word;
    }
  }
  touched += sum;
}

}  // namespace

int main(int argc, char** argv) {
  const bool touch = argc == 3 && std::strcmp(argv[1], "--touch") == 0;
  const bool direct = touch || (argc == 3 && std::strcmp(argv[1], "--direct") == 0);
  if (argc != 2 && !direct) {
    std::fprintf(stderr, "usage: read_floor [--direct | --touch] FILE\n");
    return 2;
  }
  const int fd = ::open(argv[argc - 1], O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    std::perror(argv[argc - 1]);
    return 2;
  }
  if (!direct) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  cpu_set_t usable;
  const int threads = sched_getaffinity(0, sizeof(usable), &usable) == 0 ? CPU_COUNT(&usable) : 1;
  // One arena for every buffer: in huge pages for direct reads, which the
  // device fills several times slower in 4 KiB pages.
  const std::size_t bytes =
      (static_cast<std::size_t>(threads) * kRegion + kHugePage - 1) / kHugePage * kHugePage;
  auto* arena = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, bytes));
  if (arena == nullptr) return 2;
  if (direct) ::madvise(arena, bytes, MADV_HUGEPAGE);
  std::memset(arena, 0, bytes);
  std::vector<std::thread> readers;
  for (int k = 0; k < threads; ++k) {
    readers.emplace_back(read_regions, fd, static_cast<long long>(status.st_size),
                         arena + static_cast<std::size_t>(k) * kRegion, touch);
  }
  for (std::thread& reader : readers) reader.join();
  // The sum is printed only in the one case no file gives, so that it stays.
  std::printf("%lld%s\n", bytes_read.load(), touched == 42 ? " " : "");
  return failed ? 1 : 0;
}

// Counts one file on a given number of threads, with no display: the
// measurement behind the thread-count rule (bench/threads.py). 0 threads: the
// one-thread loop.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "run/run.hpp"
#include "system/text_file.hpp"

namespace {

class NoDisplay final : public quiblton::run::Display {
 public:
  bool live() const override { return false; }
  bool due() override { return false; }
  void draw(const quiblton::counting::Counters& /*counters*/) override {}
  void poll() override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quiblton;
  if (argc != 3) {
    std::fprintf(stderr, "usage: threads_run FILE THREADS\n");
    return 2;
  }
  system::TextFile file;
  if (!file.open(argv[1])) return 2;
  file.size();
  const int threads = std::atoi(argv[2]);
  NoDisplay display;
  const counting::KernelKind kernel = run::kernel_from_environment();
  run::CountResult result;
  if (threads == 0) {
    const auto engine = counting::make_engine(kernel);
    result = run::count_in_order(file, *engine, display);
  } else {
    result =
        run::count_in_parallel(file, threads, run::kRegionSize, counting::kernel(kernel), display);
  }
  std::printf("%lld\n", static_cast<long long>(result.totals.COUNT));
  return result.failure ? 1 : 0;
}

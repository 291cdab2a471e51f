#include "run/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "counting/dispatch.hpp"
#include "counting/engine.hpp"
#include "reading/count.hpp"
#include "report/number_text.hpp"
#include "report/progress.hpp"
#include "run/help_screen.hpp"
#include "run/version.hpp"
#include "system/failure.hpp"
#include "system/memory.hpp"
#include "system/text_file.hpp"
#include "system/threads.hpp"

namespace quiblton::run {
namespace {

// Messages show at most this much of a name. An argument reaches the file
// system whole, a typed name cut to this (the line holds more).
constexpr std::size_t kShownNameLength = 66;

// What the run keeps from the open to the summary.
struct RunState {
  system::TextFile FLE;
  std::string FILENAME;   // as shown: cut and upper-cased
  std::int64_t SIZE = 0;  // bytes, learnt from the open file
};

std::string cut_name(std::string_view name) {
  return std::string(name.substr(0, kShownNameLength));
}

// Only a to z change; every other byte, UTF-8 included, stays.
void upper_case(std::string& name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// A failed file operation ends the program through the failure report.
void report_failure(system::SystemCode error, system::Location where) {
  if (error != 0) system::fail(system::error_number(error), where);
}

void write_not_found(const std::string& FILENAME) {
  const console::Frame line;
  console::write("The file \"");
  console::write_name(FILENAME);
  console::write_line("\" was not found.");
}

void write_summary(const std::string& FILENAME, std::int64_t COUNT) {
  {
    const console::Frame start;
    console::write("The file \"");
    console::write_name(FILENAME);
    console::write("\" contains ");
  }
  if (COUNT > 1) {
    console::write_line(report::integer_text(COUNT, 1) + " words.");
  } else if (COUNT == 1) {
    console::write_line("1 word.");
  } else {
    console::write_line("no words.");
  }
}

// Reads the file to the end of its text: a regular file big enough on the
// usable processors (one too big for the page cache around it, on two
// threads at least, so that one reads while the other counts), everything
// else in order on this thread. The block is drawn after the first chunk,
// then only as often as the redraw rule allows, and always at the end, so
// that the last block shows the totals.
counting::Counters count_chunks(RunState& run, counting::Engine& engine,
                                const counting::Kernel& kernel) {
  ConsoleDisplay display(run.SIZE);
  const bool may_thread = run.FLE.regular() && run.SIZE >= kLeastThreadedSize;
  const int threads = may_thread ? threads_for(run.SIZE, system::usable_processors()) : 1;
  const bool around = may_thread && too_big_for_cache(run.SIZE, system::memory_available());
  const CountResult result =
      around        ? count_in_parallel(run.FLE, std::max(threads, 2), kRegionSize, kernel, display,
                                        Reading::around_cache)
      : threads < 2 ? count_in_order(run.FLE, engine, display)
                    : count_in_parallel(run.FLE, threads, kRegionSize, kernel, display);
  if (result.failure) report_failure(result.failure->system_code, result.failure->where);
  return result.totals;
}

void learn_size(RunState& run) {
  const system::TextFile::Size size = run.FLE.size();
  report_failure(size.error, system::kSizeQuery);
  run.SIZE = size.bytes;
}

// What the two modes differ in, once they have a name.
struct ModeRules {
  // Argument mode opens the name as given; prompt mode what is shown of the
  // typed line.
  bool opens_shown_name;
  // Argument mode learns the size before it clears the screen, so that a
  // failed size query leaves the screen as it was; prompt mode after.
  bool size_before_clear;
};
constexpr ModeRules kArgumentMode{false, true};
constexpr ModeRules kPromptMode{true, false};

// Opens the named file and counts it, or says it was not found: in order
// with the engine, or in regions with its kernel.
void count_file(RunState& run, counting::Engine& engine, const counting::Kernel& kernel,
                const std::string& name, ModeRules mode) {
  run.FILENAME = cut_name(name);
  const bool opened = run.FLE.open(mode.opens_shown_name ? run.FILENAME : name);
  upper_case(run.FILENAME);
  if (!opened) {
    write_not_found(run.FILENAME);
    return;
  }
  if (mode.size_before_clear) learn_size(run);
  report::clear_screen();
  if (!mode.size_before_clear) learn_size(run);
  report::title_line(VER);
  const counting::Counters totals = count_chunks(run, engine, kernel);
  report_failure(run.FLE.close(), system::kClose);
  write_summary(run.FILENAME, totals.COUNT);
}

}  // namespace

namespace {

int run_program(int argc, char** argv) {
  // The engine and the file's buffer are allocated before anything is
  // written; the threads and their buffers only when a count starts.
  const counting::KernelKind kind = kernel_from_environment();
  const counting::Kernel& kernel = counting::kernel(kind);
  const std::unique_ptr<counting::Engine> engine = counting::make_engine(kernel);
  RunState run;
  console::open();

  const int arguments = argc - 1;
  if (arguments == 0) {
    const std::string typed = console::read_line("Enter filename: ");
    if (!typed.empty()) count_file(run, *engine, kernel, typed, kPromptMode);
  } else if (arguments == 1 && std::string_view(argv[1]) == "/?") {
    help_screen(VER);
  } else {
    count_file(run, *engine, kernel, argv[1], kArgumentMode);
  }
  console::close();
  return 0;
}

}  // namespace

counting::KernelKind kernel_from_environment() {
  return counting::kernel_for(std::getenv("QUIBLTON_ENGINE"));
}

void report_memory_failures() {
  // Where it runs out, not by an exception: a throw needs memory too, and the
  // C++ library's reserve for one when there is none is itself allocated at
  // start, which under a tight limit on the address space failed
  // (std::terminate, an abort). The count goes on with fewer threads when
  // theirs runs out: it asks for that memory without operator new.
  std::set_new_handler([] { system::fail(system::kOutOfMemory, system::kMemory); });
}

int main(int argc, char** argv) {
  report_memory_failures();
  return run_program(argc, argv);
}

}  // namespace quiblton::run

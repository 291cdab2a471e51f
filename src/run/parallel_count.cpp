/*
 * Counts a file whose regions are read by several threads, while the calling thread feeds them to
 * OrderedCount in file order. The loop ends at the end of the text, the physical end or a failed
 * read.
 */
#include "console/failure.hpp"
#include "run/count.hpp"
#include "run/region_reader.hpp"

namespace quiblton::run {
namespace {

// While the main thread waits for a region it acts on the break key at least
// this often.
constexpr int kPollMilliseconds = 2;

}  // namespace

CountResult count_in_parallel(console::TextFile& file, int threads, std::size_t region_size,
                              counting::Engine& engine, Display& display) {
  RegionReader reader(file, threads, region_size);
  if (reader.threads() == 0) return {count_in_order(file, engine, display), {}};
  OrderedCount count(engine, display);
  for (;;) {
    display.poll();
    const RegionReader::Region* region = reader.next(kPollMilliseconds);
    if (region == nullptr) continue;
    if (region->error != 0) {
      reader.stop();
      const console::Location where =
          region->index == 0 ? console::kFirstRead : console::kEndOfTextTest;
      return {{}, ReadFailure{region->error, where}};
    }
    // Both flags are taken before release(), after which the region may be overwritten.
    const bool ended = count.feed(region->bytes);
    // A file of exactly two regions ends on a third of length 0.
    const bool physical_end = region->length < static_cast<std::int64_t>(region_size);
    reader.release();
    if (ended || physical_end) break;
  }
  reader.stop();
  return {count.finish(), {}};
}

}  // namespace quiblton::run

// The program's engine, which takes each read as a region, with every kernel
// the processor supports against the slot engine: the same table of cases,
// texts with a word, a CR or a byte 26 exactly on a read boundary (boundaries
// of the vector width and of the program's buffer), and generated texts in
// random reads. The slot engine is the reference for what every read reports,
// not only for the totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "counting/dispatch_queries.hpp"
#include "counting/engine.hpp"
#include "counting/text_rules.hpp"
#include "engine_cases.hpp"
#include "reference/slot_engine.hpp"
#include "support/text.hpp"

namespace quiblton::counting {
namespace {

using testing::bytes_of;
using testing::count_word_runs;
using testing::engine_cases;
using testing::expect_engine_counts;
using testing::generated_text;
using testing::hex;
using testing::repeat;

constexpr std::size_t kBuffer = 262144;  // the size the program reads the file in
const std::size_t kBoundaryReads[] = {1,  7,  31,          32,      33,         63,
                                      64, 65, kBuffer - 1, kBuffer, kBuffer + 1};

// What every read reported, then finish(), then a read after the end. Read
// k is told whether its chunk ends are wanted by wanted[k % size], if any.
std::vector<Progress> reports(Engine& engine, const std::string& text,
                              const std::vector<std::size_t>& reads,
                              const std::vector<bool>& wanted = {}) {
  std::vector<Progress> out;
  std::size_t offset = 0;
  for (std::size_t turn = 0; offset < text.size(); ++turn) {
    const std::size_t size = std::min(reads[turn % reads.size()], text.size() - offset);
    if (!wanted.empty()) engine.want_chunk_ends(wanted[turn % wanted.size()]);
    out.push_back(engine.feed(bytes_of(std::string_view(text).substr(offset, size))));
    offset += size;
  }
  out.push_back(engine.finish());
  out.push_back(engine.feed(bytes_of("late\r\n")));
  return out;
}

// A generated text with a 26 in its middle for every `middle_every`-th seed
// and one at its start (an ordinary character there) for every fifth.
std::string text_with_marks(std::mt19937& random, std::uint32_t seed, std::uint32_t middle_every) {
  const std::string mark(1, static_cast<char>(kEndOfText));
  std::string text = generated_text(random, 2000, 40000);
  if (seed % middle_every == 0) text.insert(text.size() / 2, mark);
  if (seed % 5 == 0) text.insert(0, mark);
  return text;
}

// Eight reads of 1 to 300 bytes, or to 9,000 for an even seed.
std::vector<std::size_t> eight_reads(std::mt19937& random, std::uint32_t seed) {
  std::vector<std::size_t> reads;
  std::uniform_int_distribution<std::size_t> read(1, seed % 2 == 0 ? 9000 : 300);
  for (int k = 0; k < 8; ++k) reads.push_back(read(random));
  return reads;
}

std::string describe(const Progress& p) {
  return "{COUNT " + std::to_string(p.at_chunk_end.COUNT) + ", COUNT2 " +
         std::to_string(p.at_chunk_end.COUNT2) + (p.chunk_ended ? ", chunk ended" : "") +
         (p.text_ended ? ", text ended" : "") + "}";
}

class EveryEngine : public ::testing::TestWithParam<testing::KernelUnderTest> {
 protected:
  void SetUp() override { QUIBLTON_SKIP_UNLESS_RUNS_HERE(GetParam()); }

  std::unique_ptr<Engine> make() const { return make_engine(*GetParam().kernel); }

  // Reads of the given sizes, in turn, through this engine and the slot
  // engine: every report must be the same.
  void expect_same_reports(const std::string& text, const std::vector<std::size_t>& reads) const {
    const auto engine = make();
    const auto reference = make_slot_engine();
    const std::vector<Progress> got = reports(*engine, text, reads);
    const std::vector<Progress> want = reports(*reference, text, reads);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (describe(got[k]) != describe(want[k])) {
        ADD_FAILURE() << "report " << k << " of " << got.size() << ": " << describe(got[k])
                      << ", slot engine " << describe(want[k]) << "\n  first read " << reads.front()
                      << " bytes, text " << hex(text);
        return;
      }
    }
  }
};

TEST_P(EveryEngine, CountsTheTableOfCases) {
  for (const testing::EngineCase& c : engine_cases()) {
    SCOPED_TRACE(c.name + ": " + hex(c.text));
    expect_engine_counts([this] { return make(); }, c.text);
    for (const std::size_t read : kBoundaryReads) {
      if (read < kBuffer - 1 || c.text.size() > read) expect_same_reports(c.text, {read});
    }
  }
}

// Each text puts the thing named on byte k, for k the last byte of the first
// read and the first byte of the second.
TEST_P(EveryEngine, AgreesWithTheSlotEngineOnReadBoundaries) {
  const std::string mark(1, static_cast<char>(kEndOfText));
  const auto lines = [](std::size_t n) {  // n bytes of short lines
    return repeat("a\r", n / 2) + std::string(n % 2, ' ');
  };
  for (const std::size_t read : kBoundaryReads) {
    for (std::size_t k = read - 1; k <= read; ++k) {
      const std::size_t w = std::min<std::size_t>(k + 1, 3);
      std::vector<std::pair<std::string, std::string>> texts = {
          {"last letter of a word", lines(k + 1 - w) + std::string(w, 'z') + " tail"},
          {"first letter of a word", std::string(k, ' ') + "word tail\r\n"},
          {"CR", lines(k) + "\r\nnext"},
          {"26", lines(k) + mark + "unread"},
          {"26 after a word", std::string(k - std::min<std::size_t>(k, 2), ' ') +
                                  std::string(std::min<std::size_t>(k, 2), 'b') + mark + "x"},
          {"letter of a long line", std::string(k + 1, 'q') + " x"},
      };
      if (k >= 1) texts.emplace_back("LF of a CR LF", lines(k - 1) + "\r\nnext");
      if (k >= 8) {
        // A first piece of s blanks and a CR, then a piece for every CR.
        const std::size_t s = (k - 8) % 9;
        texts.emplace_back("ninth piece of a chunk",
                           std::string(s, ' ') + std::string(k - s + 20, '\r') + "ab");
      }
      if (k >= kPieceLength) {
        const std::size_t r = (k - kPieceLength) % kPieceLength;
        texts.emplace_back("cut at 253 characters",
                           std::string(r, ' ') + "\r" + std::string(k - r + 10, 'q') + " x");
      }
      for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name + " on byte " + std::to_string(k) + ", reads of " + std::to_string(read));
        expect_same_reports(text, {read});
        const auto engine = make();
        const std::vector<Progress> got = reports(*engine, text, {read});
        EXPECT_EQ(got[got.size() - 2].at_chunk_end, count_word_runs(text));
      }
    }
  }
}

// The last chunk end of a read is reported, and one on the read's last byte
// waits for the next byte: with many chunks in one read and one ending on
// its last byte, the one before it is the report.
TEST_P(EveryEngine, ReportsTheLastSettledChunkEndOfARead) {
  const auto engine = make();
  const Progress first = engine->feed(bytes_of(repeat("\r", 18)));
  EXPECT_TRUE(first.chunk_ended);
  EXPECT_FALSE(first.text_ended);
  EXPECT_EQ(first.at_chunk_end, (Counters{0, 9}));
  const Progress second = engine->feed(bytes_of("a"));
  EXPECT_TRUE(second.chunk_ended);
  EXPECT_EQ(second.at_chunk_end, (Counters{0, 18}));
  const Progress quiet = engine->feed(bytes_of("bc"));
  EXPECT_FALSE(quiet.chunk_ended);
  EXPECT_EQ(quiet.at_chunk_end, (Counters{0, 18}));
  const Progress end = engine->finish();
  EXPECT_TRUE(end.chunk_ended && end.text_ended);
  EXPECT_EQ(end.at_chunk_end, (Counters{1, 21}));
}

TEST_P(EveryEngine, AgreesWithTheSlotEngineOnGeneratedTexts) {
  const std::string alphabet = "aZ09 \r\r\n" + std::string(1, '\0') + "\x80\xff.'-";
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    std::mt19937 random(seed);
    // Some texts are mostly letters or mostly CRs, for cuts inside words and
    // for many chunks in one read; a 26 on one byte in 1,000 of some.
    const std::string text = test_support::text_from_alphabet(
        random,
        {.alphabet = alphabet,
         .longest = seed % 4 == 0 ? 20000u : 1500u,
         .rolls = 1000,
         .letters = static_cast<int>(seed % 3) * 400,
         .crs = seed % 7 == 0 ? 500 : 0,
         .rare = seed % 5 == 0 ? std::optional(static_cast<char>(kEndOfText)) : std::nullopt});
    std::vector<std::size_t> reads;
    std::uniform_int_distribution<std::size_t> read(0, seed % 2 == 0 ? 300 : 70);
    for (int k = 0; k < 16; ++k) reads.push_back(read(random));
    reads.push_back(1);  // never only empty reads
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_same_reports(text, reads);
  }
}

// Every byte value alone between blanks, in reads of whole blocks and in one
// read: a byte taken for a word character when it is none, or the other way
// round, changes the count by one; one taken for a CR or a 26 changes the
// chunk ends or the end of the text.
TEST_P(EveryEngine, ClassifiesEveryByteValue) {
  std::string text;
  for (int value = 0; value < 256; ++value) {
    if (value == kEndOfText) continue;
    text += std::string(" ") + static_cast<char>(value) + " ";
  }
  text = repeat(text, 3);
  // Each value alone too: a range shifted by one gains one byte and loses
  // another, which the text of every value counts the same.
  for (int value = 0; value < 256; ++value) {
    if (value == kEndOfText) continue;
    const std::string alone = repeat(std::string("  ") + static_cast<char>(value), 40);
    SCOPED_TRACE("byte " + std::to_string(value));
    expect_same_reports(alone, {alone.size()});
  }
  for (const std::size_t read : {std::size_t{64}, std::size_t{640}, text.size()}) {
    SCOPED_TRACE("reads of " + std::to_string(read));
    expect_same_reports(text, {read});
    const auto engine = make();
    EXPECT_EQ(reports(*engine, text, {read}).back().at_chunk_end, (Counters{3 * 62, 3 * 255 * 3}));
  }
}

// Reads of many blocks, where the fast engines step over whole blocks and
// find the last chunk end of a read afterwards: texts of long lines without
// CR (a cut every 253 characters), of short CR lines, of CR LF prose, of runs
// of CRs, and mixtures, in reads from 1 byte to 64 KiB.
TEST_P(EveryEngine, AgreesWithTheSlotEngineOnLongReads) {
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    const std::string text = generated_text(random, 20000, 300000);
    std::vector<std::size_t> reads;
    std::uniform_int_distribution<std::size_t> read(1, seed % 2 == 0 ? 65536 : 9000);
    for (int k = 0; k < 8; ++k) reads.push_back(read(random));
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_same_reports(text, reads);
  }
}

// Reads whose chunk ends are not wanted may leave them out, but not the end
// of the text nor anything after: every read wanted reports what the slot
// engine reports (a chunk end held over from a read not wanted included),
// and the totals are the same.
TEST_P(EveryEngine, ReadsWithoutChunkEndsWantedKeepTheCountExact) {
  const std::vector<std::vector<bool>> patterns = {
      {false}, {true, false}, {false, true}, {false, false, true, true, false}};
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    std::mt19937 random(seed);
    const std::string text = text_with_marks(random, seed, 4);
    std::vector<std::size_t> reads = eight_reads(random, seed);
    if (seed % 3 == 0) reads[1] = 2 * 9;  // a read of CRs only may end on a chunk end
    for (const std::vector<bool>& wanted : patterns) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", pattern of " +
                   std::to_string(wanted.size()));
      const auto engine = make();
      const auto reference = make_slot_engine();
      const std::vector<Progress> got = reports(*engine, text, reads, wanted);
      const std::vector<Progress> want = reports(*reference, text, reads);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        const bool asked = k + 2 >= got.size() || wanted[k % wanted.size()];
        EXPECT_EQ(got[k].text_ended, want[k].text_ended) << "report " << k;
        if (want[k].text_ended || (asked && want[k].chunk_ended)) {
          EXPECT_EQ(describe(got[k]), describe(want[k])) << "report " << k;
        } else if (asked) {
          EXPECT_FALSE(got[k].chunk_ended) << "report " << k;
        }
      }
    }
  }
}

// Once only the totals are wanted, from the first read or a later one, no
// read reports a chunk end, but the end of the text and the totals are the
// slot engine's, whether a 26 or the physical end ends it.
TEST_P(EveryEngine, CountsTheTotalsAloneOnceNoChunkEndIsWanted) {
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    std::mt19937 random(seed);
    const std::string text = text_with_marks(random, seed, 3);
    const std::vector<std::size_t> reads = eight_reads(random, seed);
    for (const std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", totals alone from read " +
                   std::to_string(from));
      const auto engine = make();
      const auto reference = make_slot_engine();
      const std::vector<Progress> want = reports(*reference, text, reads);
      // The reads before `from` as the slot engine's, then the totals alone.
      std::vector<Progress> got;
      std::size_t offset = 0;
      for (std::size_t turn = 0; offset < text.size(); ++turn) {
        const std::size_t size = std::min(reads[turn % reads.size()], text.size() - offset);
        if (turn == from) engine->want_totals_only();
        got.push_back(engine->feed(bytes_of(std::string_view(text).substr(offset, size))));
        offset += size;
      }
      got.push_back(engine->finish());
      got.push_back(engine->feed(bytes_of("late\r\n")));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].text_ended, want[k].text_ended) << "report " << k;
        if (k < from || want[k].text_ended) {
          EXPECT_EQ(describe(got[k]), describe(want[k])) << "report " << k;
        } else {
          EXPECT_FALSE(got[k].chunk_ended) << "report " << k;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, EveryEngine, ::testing::ValuesIn(testing::kernels_under_test()),
                         testing::kernel_label);

// Every kernel of the build is tested here: natively where the processor
// runs it, emulated where it lacks its instructions (on x86-64, where the
// processor has AVX2, which the emulation is built for), and on 64-bit Arm
// the x86 kernels too, emulated.
TEST(KernelsUnderTest, EveryKernelRunsNativelyOrEmulated) {
  std::printf("%s\n", testing::kernels_under_test_summary().c_str());
  const std::vector<testing::KernelUnderTest>& tested = testing::kernels_under_test();
  const auto has = [&tested](KernelKind kind, bool emulated) {
    return std::any_of(tested.begin(), tested.end(), [&](const testing::KernelUnderTest& k) {
      return k.kind == kind && k.emulated == emulated && k.runs;
    });
  };
  for (const KernelEntry& e : built_kernels()) {
    SCOPED_TRACE(e.kernel.name);
    EXPECT_EQ(has(e.kind, false), runs_here(e.kind));
#if defined(__x86_64__)
    if (runs_here(KernelKind::avx2)) {
      EXPECT_TRUE(has(e.kind, false) || has(e.kind, true));
    }
#else
    EXPECT_TRUE(has(e.kind, false));
#endif
  }
#if defined(__x86_64__)
  EXPECT_EQ(has(KernelKind::avx512, true), runs_here(KernelKind::avx2));
#elif defined(__aarch64__)
  EXPECT_TRUE(has(KernelKind::avx2, true));
  EXPECT_TRUE(has(KernelKind::avx512, true));
#endif
}

}  // namespace
}  // namespace quiblton::counting

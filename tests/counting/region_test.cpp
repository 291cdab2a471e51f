// Regions against the slot engine: the text cut into small regions, each
// summarised on its own by every kernel and folded in order, must give the
// state a plain walk gives after every region, the slot engine's counters at
// the first and the last chunk end inside every region, and its totals.
// Regions from 1 byte to a few KiB make every edge of pieces, chunks, words
// and the end of the text cross a region boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/kernels/kernel_loop.hpp"
#include "counting/region.hpp"
#include "counting/text_rules.hpp"
#include "engine_cases.hpp"
#include "reference/slot_engine.hpp"
#include "support/word_count.hpp"

namespace quiblton::counting {

inline std::ostream& operator<<(std::ostream& out, const TextState& s) {
  return out << "{" << s.counters << ", piece_length " << s.piece_length << ", chunk_pieces "
             << s.chunk_pieces << ", in_word " << s.in_word << ", text_ended " << s.text_ended
             << ", chunk_ends " << s.chunk_ends << "}";
}

inline std::ostream& operator<<(std::ostream& out, const RegionSummary& s) {
  return out << "{length " << s.length << ", ends_text " << s.ends_text << ", word_starts "
             << s.word_starts << ", first/last word " << s.first_is_word << s.last_is_word
             << ", CRs " << s.cr_count << " at " << s.first_cr << ".." << s.last_cr
             << ", cr_pieces " << s.cr_pieces << "}";
}

namespace {

using testing::bytes_of;
using testing::engine_cases;
using testing::generated_text;
using testing::hex;
using testing::repeat;

using kernel_loop::kFoldGroups;
using kernel_loop::kGroup;
using kernel_loop::kStretch;

const std::string kMark(1, static_cast<char>(kEndOfText));

// The last bytes of a longer region, which last_chunk_end walks in parts after
// summarising the rest whole: nine parts of 256.
constexpr std::size_t kLastWalked = 2304;

// The slot engine fed a byte at a time: a byte ends at most one chunk, so
// every chunk end is reported, in order.
std::vector<Counters> slot_chunk_ends(std::string_view file) {
  const auto engine = make_slot_engine();
  std::vector<Counters> ends;
  Progress progress;
  for (std::size_t k = 0; k < file.size() && !progress.text_ended; ++k) {
    progress = engine->feed(bytes_of(file.substr(k, 1)));
    if (progress.chunk_ended) ends.push_back(progress.at_chunk_end);
  }
  if (!progress.text_ended) {
    progress = engine->finish();
    if (progress.chunk_ended) ends.push_back(progress.at_chunk_end);
  }
  return ends;
}

// The state after the first `bytes` bytes of the file, a character at a
// time by the rules.
TextState walk(std::string_view file, std::size_t bytes) {
  TextState s;
  for (std::size_t k = 0; k < bytes; ++k) {
    const auto c = static_cast<std::uint8_t>(file[k]);
    if (k > 0 && c == kEndOfText) {
      s.text_ended = true;
      break;
    }
    const bool word = test_support::is_plain_word_byte(c);
    if (s.in_word && !word) ++s.counters.COUNT;
    s.in_word = word;
    ++s.counters.COUNT2;
    if (++s.piece_length == kPieceLength || c == kCarriageReturn) {
      s.piece_length = 0;
      if (++s.chunk_pieces == kChunkPieces) {
        s.chunk_pieces = 0;
        ++s.chunk_ends;
      }
    }
  }
  return s;
}

// A region's summary by the rules, a byte at a time.
RegionSummary plain_summary(std::string_view region, bool starts_file) {
  RegionSummary s;
  std::size_t length = region.size();
  for (std::size_t k = starts_file ? 1 : 0; k < region.size(); ++k) {
    if (region[k] == kMark[0]) {
      length = k;
      s.ends_text = true;
      break;
    }
  }
  s.length = length;
  bool in_word = false;
  std::uint64_t piece_start = 0;  // a piece begins at the region's first byte
  for (std::size_t k = 0; k < length; ++k) {
    const auto c = static_cast<std::uint8_t>(region[k]);
    const bool word = test_support::is_plain_word_byte(c);
    if (word && !in_word) ++s.word_starts;
    in_word = word;
    if (c == kCarriageReturn) {
      if (s.cr_count++ == 0) s.first_cr = k;
      s.last_cr = k;
      // 253 characters or fewer up to and with the CR make one piece.
      s.cr_pieces += (k + 1 - piece_start + kPieceLength - 1) / kPieceLength;
      piece_start = k + 1;
    }
  }
  if (length > 0) {
    s.first_is_word = test_support::is_plain_word_byte(static_cast<std::uint8_t>(region[0]));
    s.last_is_word = in_word;
  }
  return s;
}

std::optional<Counters> none() { return std::nullopt; }

class EveryKernel : public ::testing::TestWithParam<testing::KernelUnderTest> {
 protected:
  void SetUp() override { QUIBLTON_SKIP_UNLESS_RUNS_HERE(GetParam()); }

  const Kernel& k() const { return *GetParam().kernel; }

  // Cuts the file into regions of the given sizes in turn and checks every
  // region: the fold, its first and last chunk end (with what follows it
  // known, and with it unknown), and at the end the totals.
  void expect_regions_agree(std::string_view file, const std::vector<std::size_t>& sizes) const {
    const std::vector<Counters> ends = slot_chunk_ends(file);
    // The chunk ends whose last character lies in [from, to).
    const auto ends_in = [&ends](std::size_t from, std::size_t to) {
      std::vector<Counters> in;
      for (const Counters& e : ends) {
        const auto last = static_cast<std::size_t>(e.COUNT2 - 1);
        if (last >= from && last < to) in.push_back(e);
      }
      return in;
    };
    const auto first_of = [](const std::vector<Counters>& in) {
      return in.empty() ? none() : std::optional(in.front());
    };
    const auto last_of = [](const std::vector<Counters>& in) {
      return in.empty() ? none() : std::optional(in.back());
    };
    TextState state;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < file.size(); ++turn) {
      const std::size_t size = std::min(sizes[turn % sizes.size()], file.size() - at);
      const auto region = bytes_of(file.substr(at, size));
      SCOPED_TRACE("region at " + std::to_string(at) + " of " + std::to_string(size) + " bytes");
      const TextState before = state;
      const RegionSummary summary = summarise(k(), region, at == 0);
      ASSERT_EQ(summary, plain_summary(file.substr(at, size), at == 0));
      state = fold(before, summary);
      ASSERT_EQ(state, walk(file, at + size));

      const std::size_t end = at + size;
      const TextAfter after =
          end == file.size() || file[end] == kMark[0] ? TextAfter::ends : TextAfter::continues;
      const std::vector<Counters> in = ends_in(at, end);
      EXPECT_EQ(first_chunk_end(before, region, after), first_of(in));
      EXPECT_EQ(last_chunk_end(k(), before, region, after), last_of(in));
      const RegionCount counted = count_region(k(), before, region, after);
      EXPECT_EQ(counted.after, state);
      EXPECT_EQ(counted.last_chunk_end, last_of(in));
      // Not knowing what follows leaves out a chunk end on the last byte.
      const std::vector<Counters> settled = ends_in(at, end - 1);
      EXPECT_EQ(first_chunk_end(before, region, TextAfter::unknown), first_of(settled));
      EXPECT_EQ(last_chunk_end(k(), before, region, TextAfter::unknown), last_of(settled));
      if (::testing::Test::HasFailure()) return;
      at = end;
    }
    EXPECT_EQ(totals(state), ends.back());
    EXPECT_EQ(totals(state), testing::count_word_runs(file));
  }
};

// Region sizes around a block, a group of blocks, a piece, and the last few
// KiB that last_chunk_end walks after summarising the rest.
const std::vector<std::vector<std::size_t>> kRegionSizes = {
    {1}, {2}, {3, 5}, {7}, {63, 64, 65}, {253}, {254, 255}, {256, 257}, {2303, 2304, 2305}, {4097}};

TEST_P(EveryKernel, RegionsAgreeWithTheSlotEngineOnTheTableOfCases) {
  for (const testing::EngineCase& c : engine_cases()) {
    for (const std::vector<std::size_t>& sizes : kRegionSizes) {
      SCOPED_TRACE(c.name + ", regions of " + std::to_string(sizes.front()) + ": " + hex(c.text));
      expect_regions_agree(c.text, sizes);
      if (HasFailure()) return;
    }
  }
}

// Generated texts, every fifth with a 26 somewhere, in regions of random
// sizes up to a few KiB.
TEST_P(EveryKernel, RegionsAgreeWithTheSlotEngineOnGeneratedTexts) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    std::string text = generated_text(random, 1, seed % 4 == 0 ? 30000 : 4000);
    if (seed % 5 == 0) text.insert(random() % text.size(), kMark);
    std::vector<std::size_t> sizes;
    for (int n = 0; n < 12; ++n) sizes.push_back(1 + random() % (seed % 2 == 0 ? 300 : 5000));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(text.size()) + " bytes");
    expect_regions_agree(text, sizes);
    if (HasFailure()) return;
  }
}

// Nothing after a 26 counts, whichever region it falls in and wherever in
// it: at the first bytes, on both sides of every block edge and at the last
// bytes; the regions after it change nothing and have no chunk end.
TEST_P(EveryKernel, A26InALaterRegionEndsTheText) {
  const std::string before = repeat("one two\r\nthree ", 200);  // 3000 bytes
  for (const std::size_t size : std::vector<std::size_t>{300, 3000}) {
    std::vector<std::size_t> offsets = {0, 1, 2, size - 2, size - 1};
    for (std::size_t edge = 64; edge < size; edge += 64)
      offsets.insert(offsets.end(), {edge - 1, edge, edge + 1});
    // Around the start of the last few KiB, which are walked apart from the rest.
    if (size > kLastWalked) {
      const std::size_t walked = size - kLastWalked;
      offsets.insert(offsets.end(), {walked - 1, walked, walked + 1});
    }
    for (const std::size_t offset : offsets) {
      // The 26 at `offset` in the second region, which the text after it fills.
      const std::string head = before.substr(0, size) + std::string(offset, 'x');
      const std::string file = head + kMark + repeat("four five\r\n", 300);
      SCOPED_TRACE("regions of " + std::to_string(size) + ", 26 at " + std::to_string(head.size()));
      expect_regions_agree(file, {size});
      TextState state;
      for (std::size_t at = 0; at < file.size(); at += size) {
        const auto region = bytes_of(std::string_view(file).substr(at, size));
        const TextState ahead = state;
        state = fold(state, summarise(k(), region, at == 0));
        if (ahead.text_ended) {
          EXPECT_EQ(state, ahead);
          EXPECT_EQ(first_chunk_end(ahead, region, TextAfter::continues), none());
          EXPECT_EQ(last_chunk_end(k(), ahead, region, TextAfter::continues), none());
        }
      }
      EXPECT_TRUE(state.text_ended);
      EXPECT_EQ(totals(state), testing::count_word_runs(head));
      if (HasFailure()) return;
    }
  }
}

// A summary is the same whatever the kernel, and the plain one: texts with
// CRs at every distance around a cut (the stretch before a CR makes cuts),
// at block edges, with and without 26, at the file's start or not.
// A region that begins with the 26 ending the text holds no chunk end, however
// long the rest of it is: its last few KiB, walked on their own, must not
// find one.
TEST_P(EveryKernel, NoChunkEndInARegionAfterTheEndOfTheText) {
  const std::string text = "ab\r\n" + kMark + std::string(3000, 'x');
  const auto first = bytes_of(std::string_view(text).substr(0, 4));
  const auto second = bytes_of(std::string_view(text).substr(4));
  const TextState before = fold(TextState{}, summarise(k(), first, true));
  for (const TextAfter after : {TextAfter::continues, TextAfter::ends, TextAfter::unknown}) {
    EXPECT_EQ(last_chunk_end(k(), before, second, after), none());
    EXPECT_EQ(first_chunk_end(before, second, after), none());
  }
}

TEST_P(EveryKernel, SummarisesAsThePlainRules) {
  std::vector<std::string> texts;
  for (const std::size_t gap : std::vector<std::size_t>{0, 1, 62, 63, 64, 127, 128, 191, 192, 252,
                                                        253, 254, 255, 256, 505, 506, 507, 600}) {
    texts.push_back(std::string(gap, 'a') + "\r" + std::string(gap / 2, ' ') + "\r" +
                    std::string(gap, 'b'));
    // Not "\r" + std::string: GCC 12 at -O3 takes that for an overlapping copy.
    texts.push_back(std::string(1, '\r') + std::string(gap, 'c') + "\r\n");
  }
  for (const std::size_t at : std::vector<std::size_t>{0, 1, 63, 64, 65, 200, 255, 256, 300}) {
    texts.push_back(std::string(at, 'z') + kMark + "ab\rcd");
  }
  // A word start, or a CR, in the same byte place of every block, more than
  // 255 times: what a kernel sums per byte place must not overflow.
  texts.push_back(repeat("a ", 20000));
  texts.push_back(repeat("a\r", 20000));
  // CRs far apart, then close enough together that the scalar kernel counts
  // them eight bytes at a time, where byte 0x8D, a CR with bit 7 set, must
  // not count: 16 CRs.
  texts.push_back(repeat(std::string(300, 'x') + "\r", 5) + repeat("ab\r", 10) + "\x8d" + "cd\r\n");
  std::mt19937 random(7);
  for (int n = 0; n < 30; ++n) {
    std::string text(random() % 2000, ' ');
    for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? '\r' : random());
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (const bool starts_file : {false, true}) {
      SCOPED_TRACE(hex(text) + (starts_file ? " at the file's start" : ""));
      EXPECT_EQ(summarise(k(), bytes_of(text), starts_file), plain_summary(text, starts_file));
    }
  }
}

// Two CRs far apart once, between CR LF lines, at every offset in a span of
// more than a thousand bytes (the most blocks a kernel takes at a time): the
// stretch between them is cut or not by its length alone, however the
// blocks around it are taken, and the lines after it must not hide it.
TEST_P(EveryKernel, SeesTheStretchBetweenTwoCrsFarApartWhereverItLies) {
  for (const std::size_t gap : std::vector<std::size_t>{253, 254, 255, 256, 320, 1100, 2200}) {
    for (std::size_t at = 0; at < 1100; ++at) {
      const std::string text = repeat("ab\r\n", at / 4 + 1).substr(0, at) + "\r" +
                               std::string(gap - 1, 'x') + "\r" + repeat("cd\r\n", 600);
      const RegionSummary got = summarise(k(), bytes_of(text), false);
      const RegionSummary want = plain_summary(text, false);
      if (got != want) {
        ADD_FAILURE() << "CRs " << gap << " apart, the first at " << at << ": " << got.cr_pieces
                      << " pieces, " << got.cr_count << " CRs, last at " << got.last_cr
                      << "; plainly " << want.cr_pieces << ", " << want.cr_count << ", "
                      << want.last_cr;
        return;
      }
    }
  }
}

// Long texts whose CRs turn dense and sparse at random, in parts of a few
// bytes to tens of KiB: random bytes (a block holds a CR about one time in
// five), CR LF lines short and long, words without CR, runs of CRs; in some
// a 26 anywhere. However a kernel takes the CRs of one part, the count, the
// last CR, the pieces and a 26 seen must carry exactly into the next.
TEST_P(EveryKernel, SummarisesTextsWhoseCrsChangeDensityAsThePlainRules) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::string text;
    const std::size_t size = 100000 + random() % 200000;
    while (text.size() < size) {
      const std::size_t length = random() % 2 == 0 ? random() % 600 : random() % 40000;
      const std::size_t end = text.size() + length;
      switch (random() % 5) {
        case 0:
          while (text.size() < end) {
            const auto byte = static_cast<char>(random());
            text += byte == kMark[0] ? 'x' : byte;
          }
          break;
        case 1:
        case 2: {
          const std::size_t longest = random() % 2 == 0 ? 100 : 700;
          while (text.size() < end) {
            text += std::string(random() % longest, 'a') + " b\r\n";
          }
          break;
        }
        case 3:
          text += repeat("word ", length / 5);
          break;
        default:
          while (text.size() < end) text += std::string(random() % 8, ' ') + "\r";
      }
    }
    if (seed % 3 == 0) text.insert(random() % text.size(), kMark);
    for (const bool starts_file : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (starts_file ? " at the file's start" : ""));
      EXPECT_EQ(summarise(k(), bytes_of(text), starts_file), plain_summary(text, starts_file));
    }
  }
}

// Two CRs far apart once, after 24 KiB of random bytes, between CR LF lines,
// at offsets around every stretch of the vector kernels up to 64 KiB, where
// a kernel may change how it takes CRs once the random bytes are behind it:
// the stretch between them is cut by its length alone, whatever came before.
TEST_P(EveryKernel, SeesAStretchBetweenTwoCrsFarApartAfterRandomBytes) {
  std::mt19937 random(11);
  std::string before;
  while (before.size() < 24 * 1024) {
    const auto byte = static_cast<char>(random());
    before += byte == kMark[0] ? 'x' : byte;
  }
  const std::string lines = repeat("ab cd ef\r\n", 8000);
  for (std::size_t boundary = kStretch; boundary <= 64 * 1024; boundary += kStretch) {
    for (std::size_t at = boundary - 400; at < boundary + 100; at += 3) {
      const std::string head =
          at > before.size() ? before + lines.substr(0, at - before.size()) : before.substr(0, at);
      const std::string text = head + "\r" + std::string(299, 'x') + "\r" + lines;
      const RegionSummary got = summarise(k(), bytes_of(text), false);
      const RegionSummary want = plain_summary(text, false);
      if (got != want) {
        ADD_FAILURE() << "the first CR at " << at << ": " << got << "; plainly " << want;
        return;
      }
    }
  }
}

// Bytes of random text with no 26: a block holds a CR about one time in
// five, so that the vector kernels take its CRs the sparse way.
std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::string text(size, ' ');
  for (char& c : text) {
    c = static_cast<char>(random());
    if (c == kMark[0]) c = 'x';
  }
  return text;
}

// The vector kernels count the words of a stretch of 8 KiB first and take
// its CRs after, if it holds one: a CR, a 26, the end of a line of 300
// characters and of one longer than a stretch, and the end of the region
// itself just before, on and just after the edges of the first stretches, in LF text (no CR
// elsewhere), CR LF lines (the dense way) and random bytes (the sparse way).
TEST_P(EveryKernel, SummarisesAcrossTheEdgesOfTheStretches) {
  std::mt19937 random(5);
  const std::vector<std::pair<std::string, std::string>> fillers = {
      {"LF text", repeat("lorem ipsum dolor\n", 3 * kStretch / 18 + 400)},
      {"CR LF lines", repeat("ab cd ef\r\n", 3 * kStretch / 10 + 700)},
      {"random bytes", random_bytes(random, 3 * kStretch + 7000)},
  };
  for (const auto& kind : fillers) {
    // Not a structured binding: the lambda below takes the filler, which
    // clang 14 cannot capture from one.
    const std::string& name = kind.first;
    const std::string& filler = kind.second;
    for (std::size_t edge = kStretch; edge <= 3 * kStretch; edge += kStretch) {
      for (const int delta : {-65, -64, -63, -2, -1, 0, 1, 2, 63, 64}) {
        const std::size_t at = edge + static_cast<std::size_t>(delta);
        std::string with_cr = filler;
        with_cr[at] = '\r';
        std::string with_mark = filler;
        with_mark[at] = kMark[0];
        // A line of 300 characters, and one longer than a stretch, ending
        // there (or from the region's first byte).
        const auto line_to = [&](std::size_t length) {
          length = std::min(length, at + 1);
          std::string text = filler;
          std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at + 1 - length), length - 1, 'w');
          text[at] = '\r';
          return text;
        };
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"a CR", with_cr},
            {"a 26", with_mark},
            {"the end of a long line", line_to(300)},
            {"the end of a line longer than a stretch", line_to(kStretch + 300)},
            {"the end of the region", filler.substr(0, at + 1)},
        };
        for (const auto& [what, text] : texts) {
          for (const bool starts_file : {false, true}) {
            const RegionSummary got = summarise(k(), bytes_of(text), starts_file);
            const RegionSummary want = plain_summary(text, starts_file);
            if (got != want) {
              ADD_FAILURE() << name << ", " << what << " at " << at << ": " << got << "; plainly "
                            << want;
              return;
            }
          }
        }
      }
    }
  }
}

// CR LF lines hold a CR in every two blocks in a row, so the dense way
// takes their CRs sixteen groups of four blocks at a time with no test in
// between; a stretch of 300 characters without CR starting anywhere in two
// such batches must be seen, and the sums of a batch with one not counted
// twice. CRs in every byte, in every other byte, and in every fourth byte
// sum to their most in every byte place of a batch.
TEST_P(EveryKernel, TakesCrLfLinesInBatchesWithALongLineInAnyGroup) {
  const std::string lines = repeat("ab cd\r\n", 3 * kStretch / 7);
  constexpr std::size_t kBatch = kFoldGroups * kGroup;
  for (std::size_t at = 0; at < 2 * kBatch + 600; at += 31) {
    std::string text = lines;
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), 300, 'w');
    const RegionSummary got = summarise(k(), bytes_of(text), false);
    const RegionSummary want = plain_summary(text, false);
    if (got != want) {
      ADD_FAILURE() << "300 characters without CR from " << at << ": " << got << "; plainly "
                    << want;
      return;
    }
  }
  for (const std::string& dense : {std::string(3 * kStretch + 5, '\r'),
                                   repeat("\r\n", 3 * kStretch / 2), repeat("a\rb\r", kStretch)}) {
    EXPECT_EQ(summarise(k(), bytes_of(dense), false), plain_summary(dense, false))
        << hex(dense.substr(0, 8));
  }
}

// A line of 64 KiB or more after random bytes, so that the sparse way
// counts the cuts before its CR: every length in a span of one piece at
// 64 KiB, where the kernels stop dividing by a multiply, and beyond it.
TEST_P(EveryKernel, CountsTheCutsOfALongLineAfterRandomBytes) {
  std::mt19937 random(13);
  const std::string head = random_bytes(random, 3 * kStretch);
  const std::string tail = repeat("ab cd\r\n", 300);
  for (const std::size_t from : {std::size_t{65280}, std::size_t{74240}, std::size_t{100000}}) {
    for (std::size_t length = from; length < from + kPieceLength + 2; ++length) {
      const std::string text = head + "\r" + std::string(length, 'w') + "\r" + tail;
      const RegionSummary got = summarise(k(), bytes_of(text), false);
      const RegionSummary want = plain_summary(text, false);
      if (got != want) {
        ADD_FAILURE() << "a line of " << length << " characters: " << got << "; plainly " << want;
        return;
      }
    }
  }
}

// The words alone, for a count that wants no chunk end: the summary of the
// rules but for the CRs, the end of the text at the first 26 (after the
// first byte of the file), and folded in, the same counters and end of the
// text as the whole summary, with no chunk end found from then on.
TEST_P(EveryKernel, SummarisesTheWordsAloneAsThePlainRules) {
  std::vector<std::string> texts;
  for (const testing::EngineCase& c : engine_cases()) texts.push_back(c.text);
  std::mt19937 random(17);
  for (std::uint32_t n = 0; n < 12; ++n) {
    std::string text = n % 3 == 0 ? random_bytes(random, 1 + random() % (3 * kStretch))
                                  : generated_text(random, 1, 3 * kStretch);
    if (n % 2 == 0) text.insert(random() % text.size(), kMark);
    texts.push_back(text);
  }
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{1}, kStretch - 1, kStretch, kStretch + 1, 2 * kStretch + 63}) {
    texts.push_back(repeat("ab cd\r\n", 3 * kStretch / 7).substr(0, at) + kMark + "ef gh");
  }
  for (const std::string& text : texts) {
    for (const bool starts_file : {false, true}) {
      RegionSummary want = plain_summary(text, starts_file);
      want.cr_count = want.first_cr = want.last_cr = want.cr_pieces = 0;
      want.pieces_counted = false;
      const RegionSummary got = summarise_words(k(), bytes_of(text), starts_file);
      if (got != want) {
        ADD_FAILURE() << got << "; plainly " << want << (starts_file ? " at the file's start" : "")
                      << ", " << hex(text.substr(0, 64));
        return;
      }
    }
    // In regions of 1 KiB, each words alone after the first two.
    TextState whole;
    TextState words;
    for (std::size_t at = 0; at < text.size(); at += 1024) {
      const auto region = bytes_of(std::string_view(text).substr(at, 1024));
      whole = fold(whole, summarise(k(), region, at == 0));
      const TextState before = words;
      words = fold(words, at < 2048 ? summarise(k(), region, at == 0)
                                    : summarise_words(k(), region, at == 0));
      if (at >= 2048 && !words.text_ended) {
        EXPECT_FALSE(words.pieces_known);
        EXPECT_FALSE(on_chunk_end(words));
      }
      if (!before.pieces_known) {
        EXPECT_EQ(first_chunk_end(before, region, TextAfter::ends), none());
        EXPECT_EQ(last_chunk_end(k(), before, region, TextAfter::ends), none());
      }
      ASSERT_EQ(words.counters, whole.counters) << "after " << at + region.size() << " bytes";
      ASSERT_EQ(words.in_word, whole.in_word);
      ASSERT_EQ(words.text_ended, whole.text_ended);
    }
    EXPECT_EQ(totals(words), testing::count_word_runs(text));
  }
}

INSTANTIATE_TEST_SUITE_P(Built, EveryKernel, ::testing::ValuesIn(testing::kernels_under_test()),
                         testing::kernel_label);

// The fold alone: the summaries of a text cut at every point, and at every
// pair of points, folded in order, give the state of the whole text.
TEST(Fold, GivesTheSameStateWhereverTheTextIsCut) {
  const Kernel& k = kernel(KernelKind::scalar);
  const auto summary = [&k](std::string_view text, std::size_t from, std::size_t to) {
    return summarise(k, bytes_of(text.substr(from, to - from)), from == 0);
  };
  std::vector<std::string> texts;
  for (const testing::EngineCase& c : engine_cases()) {
    if (c.text.size() <= 400) texts.push_back(c.text);
  }
  texts.push_back(repeat("\r", 20) + std::string(260, 'q') + " x\r\n");
  texts.push_back(std::string(5, 'a') + kMark + "bc");
  for (const std::string& text : texts) {
    SCOPED_TRACE(hex(text));
    const TextState whole = walk(text, text.size());
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const TextState head = fold(TextState{}, summary(text, 0, cut));
      ASSERT_EQ(fold(head, summary(text, cut, text.size())), whole) << "cut at " << cut;
      for (std::size_t second = cut; second <= text.size() && text.size() <= 60; ++second) {
        const TextState middle = fold(head, summary(text, cut, second));
        ASSERT_EQ(fold(middle, summary(text, second, text.size())), whole)
            << "cuts at " << cut << " and " << second;
      }
    }
  }
}

TEST(Fold, ChangesNothingOnceTheTextHasEnded) {
  TextState ended;
  ended.counters = Counters{3, 40};
  ended.piece_length = 12;
  ended.chunk_pieces = 4;
  ended.in_word = true;
  ended.text_ended = true;
  ended.chunk_ends = 2;
  const std::string more = "more words\r\n";
  EXPECT_EQ(fold(ended, summarise(kernel(KernelKind::scalar), bytes_of(more), false)), ended);
  EXPECT_EQ(totals(ended), (Counters{4, 40}));
}

// What follows a region decides a chunk end on its last byte: the end of the
// text makes one after any piece and counts an open run; more text makes
// one only after a ninth piece, with the open run left for later; not
// knowing leaves it out.
TEST(ChunkEnds, OnTheLastByteDependOnWhatFollows) {
  struct Case {
    std::string name;
    std::string text;
    TextAfter after;
    std::optional<Counters> expected;
  };
  const std::string eight = repeat("\r", 8);
  const std::string cut = eight + std::string(kPieceLength, 'w');  // a ninth piece, cut in a word
  const std::vector<Case> cases = {
      {"one piece, the text ends", "abc", TextAfter::ends, Counters{1, 3}},
      {"one piece, more text", "abc", TextAfter::continues, none()},
      {"one piece, unknown", "abc", TextAfter::unknown, none()},
      {"ninth piece at a CR, the text ends", repeat("\r", 9), TextAfter::ends, Counters{0, 9}},
      {"ninth piece at a CR, more text", repeat("\r", 9), TextAfter::continues, Counters{0, 9}},
      {"ninth piece at a CR, unknown", repeat("\r", 9), TextAfter::unknown, none()},
      {"ninth piece cut in a word, the text ends", cut, TextAfter::ends, Counters{1, 261}},
      {"ninth piece cut in a word, more text", cut, TextAfter::continues, Counters{0, 261}},
      {"a 26 inside: the end before it", "ab" + kMark + "cd", TextAfter::continues, Counters{1, 2}},
  };
  const Kernel& k = kernel(KernelKind::scalar);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_chunk_end(TextState{}, bytes_of(c.text), c.after), c.expected);
    EXPECT_EQ(last_chunk_end(k, TextState{}, bytes_of(c.text), c.after), c.expected);
  }
}

TEST(Totals, OfAnEmptyFileAreTheOneCharacter26) {
  EXPECT_EQ(totals(TextState{}), (Counters{0, 1}));
}

}  // namespace
}  // namespace quiblton::counting

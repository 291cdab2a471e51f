#include "counting/region.hpp"

#include <cstring>

#include "counting/text_rules.hpp"

namespace quiblton::counting {
namespace {

constexpr std::uint64_t kPiece = kPieceLength;
constexpr std::uint64_t kChunk = kChunkPieces;

// Walks the characters of bytes[0, limit) from `s`, one at a time, as the
// chunk reader reads them, and calls found(counters) at every chunk end until
// it returns true. A byte beyond `limit` in `bytes` is looked at to learn
// whether the text ends after the character before it; after the last byte
// of `bytes`, `after` tells.
template <class Found>
void walk(TextState s, std::span<const std::uint8_t> bytes, std::size_t limit, TextAfter after,
          Found found) {
  if (s.text_ended || !s.pieces_known) return;
  const bool file_start = at_file_start(s);
  for (std::size_t i = 0; i < limit; ++i) {
    const std::uint8_t c = bytes[i];
    // The text ended before this byte; the character before it said so.
    if (c == kEndOfText && !(i == 0 && file_start)) return;
    const bool has_next = i + 1 < bytes.size();
    const bool ends_after = has_next ? bytes[i + 1] == kEndOfText : after == TextAfter::ends;
    const bool known = has_next || after != TextAfter::unknown;
    const bool word = is_word_character(c);
    // No branch: in prose a run closes every few bytes.
    s.counters.COUNT += static_cast<std::int64_t>(s.in_word && !word);
    s.in_word = word;
    ++s.counters.COUNT2;
    ++s.piece_length;
    if (c == kCarriageReturn || s.piece_length == kPiece || ends_after) {
      s.piece_length = 0;
      ++s.chunk_pieces;
      if (s.chunk_pieces == kChunk || ends_after) {
        if (s.chunk_pieces == kChunk) {
          s.chunk_pieces = 0;
          ++s.chunk_ends;
        }
        if (known && found(ends_after ? totals(s) : s.counters)) return;
      }
    }
    if (ends_after) return;
  }
}

// The last chunk end of a region lies in its last kWindow bytes, when it has
// that many: they hold nine piece ends before their last byte (a piece ends
// at least every 253 characters), so a chunk end. All before them is
// summarised whole.
// Those bytes are summarised in parts of 256, the part that holds the last
// chunk end in parts of 64, and only those are walked.
constexpr std::size_t kPart = 256;
constexpr std::size_t kMostParts = kChunk;
constexpr std::size_t kWindow = kMostParts * kPart;
static_assert(kWindow - 1 >= kChunk * kPiece);
constexpr std::size_t kWalked = 64;

// The last chunk end among bytes[0, size), which follow `before`; `bytes`
// goes on to the end of the region.
std::optional<Counters> last_in(const Kernel& kernel, const TextState& before,
                                std::span<const std::uint8_t> bytes, std::size_t size,
                                TextAfter after, std::size_t part) {
  std::optional<Counters> last;
  if (size <= kWalked) {
    walk(before, bytes, size, after, [&](const Counters& at) {
      last = at;
      return false;
    });
    return last;
  }
  const std::size_t parts = (size + part - 1) / part;
  TextState states[kMostParts + 1] = {before};
  for (std::size_t k = 0; k < parts; ++k) {
    const auto piece = bytes.subspan(k * part, std::min(part, size - k * part));
    states[k + 1] = fold(states[k], summarise(kernel, piece, at_file_start(states[k])));
  }
  for (std::size_t k = parts; k-- > 0 && !last;) {
    if (states[k].text_ended) continue;
    // A chunk ends in part k when a ninth piece ends there or the text
    // ends in it, or right after it (a 26 first in the next part).
    const bool may_end = states[k + 1].chunk_ends != states[k].chunk_ends ||
                         states[k + 1].text_ended || k + 1 == parts || states[k + 2].text_ended;
    if (may_end) {
      last = last_in(kernel, states[k], bytes.subspan(k * part), std::min(part, size - k * part),
                     after, part / 4);
    }
  }
  return last;
}

}  // namespace

RegionCount count_region(const Kernel& kernel, const TextState& before,
                         std::span<const std::uint8_t> region, TextAfter after) {
  if (before.text_ended || region.empty()) return RegionCount{before, std::nullopt};
  if (!before.pieces_known) {
    return RegionCount{fold(before, summarise(kernel, region, at_file_start(before))),
                       std::nullopt};
  }
  TextState middle = before;
  if (region.size() > kWindow) {
    const RegionSummary head =
        summarise(kernel, region.first(region.size() - kWindow), at_file_start(before));
    middle = fold(before, head);
    region = region.last(kWindow);
    if (head.ends_text || region.front() == kEndOfText) {
      // The text ends in the head or right after it (a 26 first in the
      // rest): its end is the last chunk end, unless a 26 first in the
      // region put it in the region before.
      middle = fold(middle, summarise(kernel, region.first(1), false));
      return RegionCount{middle, head.length > 0 ? std::optional(totals(middle)) : std::nullopt};
    }
  }
  const TextState end = fold(middle, summarise(kernel, region, at_file_start(middle)));
  return RegionCount{end, last_in(kernel, middle, region, region.size(), after, kPart)};
}

namespace {

RegionSummary summarise_with(KernelFunction count, std::span<const std::uint8_t> region,
                             bool starts_file) {
  RegionSummary s;
  if (region.empty()) return s;
  const std::uint8_t* bytes = region.data();
  std::size_t length = region.size();
  KernelTally tally;
  // Nearly every region holds no 26 and is counted once.
  if (count(bytes, length, true, tally) == KernelResult::holds_mark) {
    const std::size_t from = starts_file ? 1 : 0;
    const void* mark =
        length > from ? std::memchr(bytes + from, kEndOfText, length - from) : nullptr;
    if (mark != nullptr) {
      length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - bytes);
      s.ends_text = true;
    }
    count(bytes, length, false, tally);
  }
  s.length = length;
  s.word_starts = tally.word_starts;
  if (length > 0) {
    s.first_is_word = is_word_character(bytes[0]);
    s.last_is_word = is_word_character(bytes[length - 1]);
  }
  s.cr_count = tally.cr_count;
  if (s.cr_count > 0) {
    s.first_cr = tally.first_cr;
    s.last_cr = tally.last_cr;
    s.cr_pieces = tally.cr_pieces;
  }
  return s;
}

}  // namespace

RegionSummary summarise(const Kernel& kernel, std::span<const std::uint8_t> region,
                        bool starts_file) {
  return summarise_with(kernel.count, region, starts_file);
}

RegionSummary summarise_words(const Kernel& kernel, std::span<const std::uint8_t> region,
                              bool starts_file) {
  RegionSummary s = summarise_with(kernel.count_words, region, starts_file);
  s.pieces_counted = false;
  return s;
}

TextState fold(const TextState& before, const RegionSummary& region) {
  if (before.text_ended) return before;
  TextState s = before;
  s.text_ended = region.ends_text;
  if (region.length == 0) return s;

  // Runs begun so far, less the one still open.
  const std::uint64_t joined = before.in_word && region.first_is_word ? 1 : 0;
  const auto begun = static_cast<std::uint64_t>(before.counters.COUNT) + (before.in_word ? 1 : 0) +
                     region.word_starts - joined;
  s.in_word = region.last_is_word;
  s.counters.COUNT = static_cast<std::int64_t>(begun - (s.in_word ? 1 : 0));
  s.counters.COUNT2 += static_cast<std::int64_t>(region.length);
  if (!region.pieces_counted || !before.pieces_known) {
    s.pieces_known = false;
    s.piece_length = 0;
    s.chunk_pieces = 0;
    return s;
  }

  // The piece being read resyncs at the first CR: the region's own count of
  // pieces took one beginning at its first byte, and the one coming in is
  // piece_length characters further on.
  const std::uint64_t p = before.piece_length;
  std::uint64_t pieces = 0;
  std::uint64_t rest = 0;  // characters after the last piece end
  if (region.cr_count == 0) {
    pieces = (p + region.length) / kPiece;
    rest = (p + region.length) % kPiece;
  } else {
    const std::uint64_t f = region.first_cr;
    const std::uint64_t tail = region.length - 1 - region.last_cr;
    // The cuts before the first CR, counted from the region's first byte,
    // are replaced by those counted from the incoming piece's start.
    pieces = region.cr_pieces - cuts_before_cr(f + 1) + cuts_before_cr(p + f + 1) + tail / kPiece;
    rest = tail % kPiece;
  }
  s.piece_length = static_cast<std::uint32_t>(rest);
  const std::uint64_t in_chunk = before.chunk_pieces + pieces;
  s.chunk_ends += in_chunk / kChunk;
  s.chunk_pieces = static_cast<std::uint32_t>(in_chunk % kChunk);
  return s;
}

Counters totals(const TextState& state) {
  // An empty file: the first read yields the end-of-text mark itself.
  if (at_file_start(state)) return Counters{0, 1};
  return Counters{state.counters.COUNT + (state.in_word ? 1 : 0), state.counters.COUNT2};
}

std::optional<Counters> first_chunk_end(const TextState& before,
                                        std::span<const std::uint8_t> region, TextAfter after) {
  std::optional<Counters> first;
  walk(before, region, region.size(), after, [&](const Counters& at) {
    first = at;
    return true;
  });
  return first;
}

std::optional<Counters> last_chunk_end(const Kernel& kernel, const TextState& before,
                                       std::span<const std::uint8_t> region, TextAfter after) {
  return count_region(kernel, before, region, after).last_chunk_end;
}

}  // namespace quiblton::counting

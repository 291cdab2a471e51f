#include "counting/block_engine.hpp"

#include <cstring>

namespace quiblton::counting {

Progress BlockEngine::feed(std::span<const std::uint8_t> bytes) {
  if (ended_) return Progress{at_chunk_end_, false, true};
  if (bytes.empty()) return Progress{at_chunk_end_, false, false};

  // The first byte of the file is read without a test; every later 26
  // ends the text unread.
  const bool first = !started_;
  started_ = true;
  std::size_t length = bytes.size();
  bool mark_found = false;
  scan::Result result;
  // A read with no byte 26 in it, nearly every one, is scanned once; the
  // kernel tells when it holds one.
  if ((first && bytes[0] == scan::kEndMark) ||
      kernel_(state_, bytes.data(), length, result, true)) {
    // The first byte of the file is read without a test; every later 26
    // ends the text unread.
    const std::size_t test_from = first ? 1 : 0;
    if (length > test_from) {
      const void* mark = std::memchr(bytes.data() + test_from, scan::kEndMark, length - test_from);
      if (mark != nullptr) {
        length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - bytes.data());
        mark_found = true;
      }
    }
    kernel_(state_, bytes.data(), length, result, false);
  }

  bool chunk_ended = false;
  if (held_) {
    held_ = false;
    // A mark as this read's first byte ends the text, and the held chunk
    // with it: the end of the text below reports it with its totals.
    if (!(mark_found && length == 0)) {
      at_chunk_end_ = held_counters_;
      chunk_ended = true;
    }
  }

  const std::int64_t before = characters_;
  characters_ += static_cast<std::int64_t>(length);
  if (mark_found) {
    end_text();
    return Progress{at_chunk_end_, true, true};
  }

  const auto counters = [before](const scan::ChunkEnd& end) {
    return Counters{end.words, before + static_cast<std::int64_t>(end.at) + 1};
  };
  const scan::ChunkEnd* settled = nullptr;
  if (result.has_newest) {
    if (result.newest.at + 1 == length) {
      held_ = true;
      held_counters_ = counters(result.newest);
      if (result.has_previous) settled = &result.previous;
    } else {
      settled = &result.newest;
    }
  }
  if (settled != nullptr) {
    at_chunk_end_ = counters(*settled);
    chunk_ended = true;
  }
  return Progress{at_chunk_end_, chunk_ended, false};
}

Progress BlockEngine::finish() {
  if (ended_) return Progress{at_chunk_end_, false, true};
  // An empty file: the first read yields the end-of-text mark itself.
  if (!started_) characters_ = 1;
  end_text();
  return Progress{at_chunk_end_, true, true};
}

void BlockEngine::end_text() {
  // The end of the text closes a run still open.
  at_chunk_end_ =
      Counters{state_.words + static_cast<std::int64_t>(state_.last_is_word), characters_};
  held_ = false;
  ended_ = true;
}

}  // namespace quiblton::counting

#include "console/line_editor.hpp"

namespace quiblton::console {

namespace {
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDelete = 0x7F;
// 8-bit forms of CSI and SS3, sent by some terminals where the locale is not UTF-8.
constexpr std::uint8_t kCsi8 = 0x9B;
constexpr std::uint8_t kSs3_8 = 0x8F;
}  // namespace

LineEditor::Result LineEditor::key(std::uint8_t byte, GlyphWriter& writer, std::string& out) {
  switch (state_) {
    case State::text:
      return text_byte(byte, writer, out);
    case State::escape:
      if (byte == '[') {
        state_ = State::csi;
        return Result::more;
      }
      if (byte == 'O') {
        state_ = State::ss3;
        return Result::more;
      }
      // Esc, then something that starts no key sequence: the Esc key, then that byte.
      state_ = State::text;
      erase_all(writer, out);
      return text_byte(byte, writer, out);
    case State::csi:
    case State::ss3:
      // Parameters and intermediates (0x20-0x3F), then one final byte (0x40-0x7E).
      // SS3 takes parameters too, as some terminals send modifiers that way.
      if (byte >= 0x20 && byte <= 0x3F) return Result::more;
      state_ = State::text;
      if (byte >= 0x40 && byte <= 0x7E) return Result::more;
      // A control inside a sequence cuts it short and counts as itself.
      return text_byte(byte, writer, out);
  }
  return Result::more;
}

LineEditor::Result LineEditor::escape_timeout(GlyphWriter& writer, std::string& out) {
  if (state_ == State::escape) erase_all(writer, out);
  state_ = State::text;
  return Result::more;
}

LineEditor::Result LineEditor::text_byte(std::uint8_t byte, GlyphWriter& writer, std::string& out) {
  if (!pending_.empty()) {
    if (byte >= 0x80 && byte <= 0xBF) {
      pending_ += static_cast<char>(byte);
      char32_t c = 0;
      const int length = decode_utf8(pending_, c);
      if (length > 0 && is_printable(c)) accept(writer, out);
      if (length != 0) pending_.clear();
      return Result::more;
    }
    // The character was cut short: drop what came of it and take this byte afresh.
    pending_.clear();
  }
  switch (byte) {
    case kCtrlC:
      return Result::break_key;
    case '\r':
    case '\n':
      writer.write("\r\n", out);
      return Result::done;
    case kBackspace:
    case kDelete:
      erase_last(writer, out);
      return Result::more;
    case kEsc:
      state_ = State::escape;
      return Result::more;
    default:
      break;
  }
  if (byte < 0x20) return Result::more;
  if (byte < 0x80) {
    pending_ += static_cast<char>(byte);
    accept(writer, out);
    pending_.clear();
    return Result::more;
  }
  if (!writer.utf8()) {
    if (byte == kCsi8) {
      state_ = State::csi;
    } else if (byte == kSs3_8) {
      state_ = State::ss3;
    } else if (byte >= 0xA0) {
      pending_ += static_cast<char>(byte);
      accept(writer, out);
      pending_.clear();
    }
    return Result::more;
  }
  char32_t c = 0;
  pending_ += static_cast<char>(byte);
  if (decode_utf8(pending_, c) != 0) pending_.clear();  // not a lead byte
  return Result::more;
}

// Takes the character in pending_ into the line, or drops it when it would go
// past the limit.
void LineEditor::accept(GlyphWriter& writer, std::string& out) {
  if (line_.size() + pending_.size() > kMaxBytes) return;
  line_ += pending_;
  echoed_[echoed_count_++] = Echoed{pending_.size(), writer.write(pending_, out)};
}

void LineEditor::erase_last(GlyphWriter& writer, std::string& out) {
  if (echoed_count_ == 0) return;
  const Echoed last = echoed_[--echoed_count_];
  line_.resize(line_.size() - last.bytes);
  writer.erase_back(last.cells, out);
}

void LineEditor::erase_all(GlyphWriter& writer, std::string& out) {
  int cells = 0;
  for (std::size_t i = 0; i < echoed_count_; ++i) cells += echoed_[i].cells;
  echoed_count_ = 0;
  line_.clear();
  writer.erase_back(cells, out);
}

}  // namespace quiblton::console

#include "console/line_editor.hpp"
#include "system/utf8.hpp"

#include <string_view>

namespace quiblton::console {

namespace {
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kDelete = 0x7F;
// Longer parameters belong to no key and no cursor position report.
constexpr std::size_t kMaxParameters = 16;

// "row;column", both from 1, as a terminal answers a cursor position query.
std::optional<LineEditor::Position> position_in(std::string_view parameters) {
  const std::size_t separator = parameters.find(';');
  if (separator == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) {
    int value = 0;
    if (digits.empty() || digits.size() > 5) return 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const int row = number(parameters.substr(0, separator));
  const int column = number(parameters.substr(separator + 1));
  if (row < 1 || column < 1) return std::nullopt;
  return LineEditor::Position{row, column};
}
}  // namespace

LineEditor::Result LineEditor::key(std::uint8_t byte, GlyphWriter& writer, std::string& out) {
  switch (state_) {
    case State::text:
      return text_byte(byte, writer, out);
    case State::escape:
      if (byte == '[') {
        state_ = State::csi;
        parameters_.clear();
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
      if (byte >= 0x20 && byte <= 0x3F) {
        if (parameters_.size() < kMaxParameters) parameters_ += static_cast<char>(byte);
        return Result::more;
      }
      if (state_ == State::csi && byte == 'R') position_ = position_in(parameters_);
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
      const int length = system::decode_utf8(pending_, c);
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
  // Where the locale is not UTF-8, every byte from 0x80 up is a character of
  // its own (Latin-1, say): none is a control key there.
  if (!writer.utf8()) {
    pending_ += static_cast<char>(byte);
    accept(writer, out);
    pending_.clear();
    return Result::more;
  }
  char32_t c = 0;
  pending_ += static_cast<char>(byte);
  if (system::decode_utf8(pending_, c) != 0) pending_.clear();  // not a lead byte
  return Result::more;
}

// Takes the character in pending_ into the line, or drops it when it would go
// past the limit.
void LineEditor::accept(GlyphWriter& writer, std::string& out) {
  if (line_.size() + pending_.size() > kMaxBytes) return;
  line_ += pending_;
  echoed_[echoed_count_++] = Echoed{pending_.size(), writer.write(pending_, out)};
}

void LineEditor::redisplay(std::string_view before, GlyphWriter& writer, std::string& out) {
  writer.write("\r\n", out);
  writer.write(before, out, GlyphWriter::Controls::shown);
  std::size_t at = 0;
  for (std::size_t i = 0; i < echoed_count_; ++i) {
    Echoed& echoed = echoed_[i];
    // A wide character may now fall on another row's end, taking other cells.
    echoed.cells = writer.write(std::string_view(line_).substr(at, echoed.bytes), out);
    at += echoed.bytes;
  }
}

bool LineEditor::holds_position_report(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && end - at - 2 <= kMaxParameters && bytes[end] >= 0x20 &&
           bytes[end] <= 0x3F) {
      ++end;
    }
    if (end < bytes.size() && bytes[end] == 'R' &&
        position_in(bytes.substr(at + 2, end - at - 2))) {
      return true;
    }
  }
  return false;
}

std::optional<LineEditor::Position> LineEditor::take_position() {
  std::optional<Position> taken = position_;
  position_.reset();
  return taken;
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

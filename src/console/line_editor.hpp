#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/glyphs.hpp"

// Reading a line at the prompt, fed one key byte at a time. It echoes through a
// GlyphWriter into a string and does no I/O of its own.
namespace quiblton::console {

class LineEditor {
 public:
  enum class Result { more, done, break_key };

  // How long to wait for the next byte after an Esc (and inside a key's escape
  // sequence) before taking it as the Esc key alone. Keys send their sequences
  // in one burst; a person cannot type the next key this fast.
  static constexpr std::chrono::milliseconds kEscapeWait{25};

  // The line holds at most this many bytes; a character that would go past is
  // dropped.
  static constexpr std::size_t kMaxBytes = 126;

  // The keys the layers over the system know too: the break key, which is
  // the terminal's interrupt character while a count runs, and Esc, which
  // the Windows console gives as a key with no character.
  static constexpr std::uint8_t kCtrlC = 0x03;
  static constexpr std::uint8_t kEsc = 0x1B;

  // Takes one byte from the keyboard. Enter (CR or LF) ends the line with CR LF
  // and gives done; Ctrl-C gives break_key and echoes nothing (the caller
  // writes "^C"). Backspace (DEL or BS) erases the last character, Esc alone
  // the whole line; cursor and function keys are read whole and ignored, as is
  // every other control character. A character typed as several UTF-8 bytes is
  // taken once all of them have come; where the locale is not UTF-8 every byte
  // from 0x80 up is a character of its own.
  Result key(std::uint8_t byte, GlyphWriter& writer, std::string& out);

  // No byte came within kEscapeWait while awaiting_escape(): a lone Esc erases
  // the line; an unfinished key sequence is dropped.
  Result escape_timeout(GlyphWriter& writer, std::string& out);

  // True while an Esc or a key's escape sequence is unfinished: the caller then
  // waits only kEscapeWait for the next byte.
  bool awaiting_escape() const { return state_ != State::text; }

  const std::string& line() const { return line_; }

  // Writes the line again on a new row, after `before` (what stood before the
  // echo on its row): for when the screen can no longer be trusted, after a
  // stop or a change of the window size.
  void redisplay(std::string_view before, GlyphWriter& writer, std::string& out);

  // A terminal's answer to a cursor position query (ESC [ row ; column R),
  // when one came since the last call; it echoes nothing.
  struct Position {
    int row;
    int column;
  };
  std::optional<Position> take_position();

  // Whether bytes read after the line ended hold such an answer, in the same
  // form as key() takes it.
  static bool holds_position_report(std::string_view bytes);

 private:
  enum class State { text, escape, csi, ss3 };

  Result text_byte(std::uint8_t byte, GlyphWriter& writer, std::string& out);
  void accept(GlyphWriter& writer, std::string& out);
  void erase_last(GlyphWriter& writer, std::string& out);
  void erase_all(GlyphWriter& writer, std::string& out);

  struct Echoed {
    std::size_t bytes;
    int cells;
  };

  State state_ = State::text;
  std::string line_;
  std::array<Echoed, kMaxBytes> echoed_{};  // one per character of line_
  std::size_t echoed_count_ = 0;
  std::string pending_;     // the bytes of a character not yet taken
  std::string parameters_;  // of the key sequence being read
  std::optional<Position> position_;
};

}  // namespace quiblton::console

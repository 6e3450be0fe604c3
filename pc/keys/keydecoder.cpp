#include "pc/keys/keydecoder.h"

#include <termkey.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "pc/devices/cp437.h"
#include "pc/keys/ecma48.h"

namespace pc {
namespace {

using ecma48::kEsc;
constexpr char kBel = '\x07';

// Drops terminfo key strings that would misdecode. One-byte strings claim plain control keys
// (TERM=linux has key_suspend = ^Z, which would turn Ctrl+Z into a Suspend key).
const char* terminfo_filter(const char* /*name*/, const char* value, void* /*data*/) {
  if (value != nullptr && std::strlen(value) == 1) return nullptr;
  return value;
}

// The PC's code for Ctrl with a character, or 0 where the PC has no control code for it.
std::uint8_t control_code(long cp) {
  if (cp >= 'a' && cp <= 'z') return static_cast<std::uint8_t>(cp - 'a' + 1);
  if (cp >= '@' && cp <= '_') return static_cast<std::uint8_t>(cp - '@');  // @, A–Z, [ \ ] ^ _
  return 0;  // Ctrl+Space and Ctrl with digits or other punctuation
}

// The code of a typed character: ASCII as is, anything else its CP437 byte or 0.
std::uint8_t character_code(long cp, bool shift) {
  if (cp >= 0x20 && cp < 0x7F) {
    // CSI-u reports Shift+letter as the unshifted letter with a Shift modifier.
    if (shift && cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
    return static_cast<std::uint8_t>(cp);
  }
  if (cp < 0x80 || cp > 0x10FFFF) return 0;
  int byte = cp437::from_unicode(static_cast<char32_t>(cp));
  return byte < 0 ? 0 : static_cast<std::uint8_t>(byte);
}

// The PC's code for a named key, which only the few with an ASCII meaning have.
std::uint8_t keysym_code(TermKeySym sym, bool shift, bool ctrl) {
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL: return ctrl ? 0x7F : 0x08;  // the PC gives 7Fh for Ctrl+Backspace
    case TERMKEY_SYM_TAB: return shift || ctrl ? 0 : 0x09;
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER: return ctrl ? 0x0A : 0x0D;  // and 0Ah for Ctrl+Enter
    case TERMKEY_SYM_ESCAPE: return 0x1B;
    case TERMKEY_SYM_SPACE: return ctrl ? 0 : 0x20;
    default: return 0;  // cursor, editing and other special keys have no character code
  }
}

// The PC's code for a libtermkey event, or nothing if the event is not a keystroke.
std::optional<std::uint8_t> code_for(const TermKeyKey& key) {
  if (key.type != TERMKEY_TYPE_UNICODE && key.type != TERMKEY_TYPE_KEYSYM &&
      key.type != TERMKEY_TYPE_FUNCTION) {
    return std::nullopt;  // an unknown CSI or a report: no character
  }
  if ((key.modifiers & TERMKEY_KEYMOD_ALT) != 0) return 0;
  const bool shift = (key.modifiers & TERMKEY_KEYMOD_SHIFT) != 0;
  const bool ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
      return ctrl ? control_code(key.code.codepoint) : character_code(key.code.codepoint, shift);
    case TERMKEY_TYPE_KEYSYM: return keysym_code(key.code.sym, shift, ctrl);
    default: return 0;  // function keys
  }
}

// Reads a run of decimal digits at s[i], advancing i; false if there is none.
bool read_number(std::string_view s, std::size_t& i, unsigned& value) {
  const std::size_t start = i;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 6)
    value = value * 10 + (s[i++] - '0');
  return i > start;
}

// True if a CSI token is a cursor position report, ESC [ row ; col R, which libtermkey would
// return as a modified F3. A modified F3 is ESC [ 1 ; m R with m from 2 to 16, so only those are
// kept as keys.
bool is_position_report(std::string_view token) {
  std::size_t i = 2;  // past ESC [
  unsigned row = 0;
  unsigned col = 0;
  if (!read_number(token, i, row) || i >= token.size() || token[i++] != ';') return false;
  if (!read_number(token, i, col) || i + 1 != token.size() || token[i] != 'R') return false;
  return !(row == 1 && col >= 2 && col <= 16);
}

// True if a CSI token without a private marker is a report rather than a key: a cursor position
// report, a bracketed-paste marker or a focus event.
bool is_report(std::string_view token) {
  return is_position_report(token) || token == "\x1b[200~" || token == "\x1b[201~" ||
         token == "\x1b[I" || token == "\x1b[O";
}

// The keypad in application mode sends its characters as SS3 with these final bytes (X is
// xterm's keypad '='); every other SS3 final byte is a key with no character.
constexpr std::string_view kKeypadFinals = "pqrstuvwxyjklmnoMX";
constexpr std::string_view kKeypadCodes = "0123456789*+,-./\r=";
static_assert(kKeypadFinals.size() == kKeypadCodes.size());

// True if the parameters of an SS3 key carry Shift at most: none, or a last parameter of 0, 1 or
// 2. Ctrl, Alt, Meta and sub-parameters all count as more, which keeps the rule simple: a keypad
// character survives only unmodified or shifted.
bool shift_at_most(std::string_view params) {
  if (params.find(':') != std::string_view::npos) return false;
  const std::string_view last = params.substr(params.rfind(';') + 1);  // the whole if no ';'
  unsigned modifier = 0;
  for (char c : last) modifier = modifier * 10 + static_cast<unsigned>(c - '0');
  return modifier <= 2;
}

// The code of the SS3 key ESC O params final, decided here rather than by libtermkey, whose tables
// would give some final bytes as the letter itself.
std::uint8_t ss3_code(std::string_view params, char final) {
  const std::size_t at = kKeypadFinals.find(final);
  if (at == std::string_view::npos || !shift_at_most(params)) return 0;
  return static_cast<std::uint8_t>(kKeypadCodes[at]);
}

}  // namespace

KeyDecoder::KeyDecoder(const char* term)
    // A null TERM would abort inside unibilium; an empty one leaves the built-in xterm decoding.
    : tk_(termkey_new_abstract(term != nullptr ? term : "",
                               TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CONVERTKP |
                                   TERMKEY_FLAG_NOSTART)) {
  if (tk_ == nullptr) throw std::runtime_error("KeyDecoder: libtermkey could not be created");
  termkey_hook_terminfo_getstr(tk_, &terminfo_filter, nullptr);  // must precede termkey_start
  if (!termkey_start(tk_)) {
    termkey_destroy(tk_);
    throw std::runtime_error("KeyDecoder: libtermkey could not start");
  }
  termkey_set_canonflags(tk_, termkey_get_canonflags(tk_) | TERMKEY_CANON_DELBS);
}

KeyDecoder::~KeyDecoder() {
  termkey_destroy(tk_);
}

void KeyDecoder::push(std::uint8_t byte) {
  if (await_fkey_letter_) {
    await_fkey_letter_ = false;
    if (byte >= 'A' && byte <= 'E') return;  // the rest of ESC [ [ A..E, already given as 0
  }
  step(byte);
}

namespace {

constexpr std::size_t kLongestSequence = 64;  // no key's sequence is longer
constexpr int kLongestNumber = 9;             // no key's parameter has more digits
constexpr std::size_t kLongestString = 4096;

// urxvt ends a key's CSI with '$', '^' or '@' for Shift, Ctrl and both (ESC [ 3 $ is Shift+Delete).
// '^' and '@' are final bytes anyway; '$' is an intermediate byte elsewhere, so it ends the
// sequence only after a lone key number.
bool ends_urxvt_key(std::string_view token, std::uint8_t b) {
  return b == '$' && token.size() > 2 && token[1] == '[' &&
         token.find_first_not_of("0123456789", 2) == std::string_view::npos;
}
bool is_string_start(std::uint8_t b) {
  return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
}
// The number of continuation bytes after a UTF-8 lead byte; -1 for a byte that leads nothing.
int utf8_continuations(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return -1;
}

// A CSI with the final byte u (a key by its code) or ~ (a key by its number) names its key in the
// first parameter; libtermkey reads past its tables when that is missing or zero.
bool well_formed(std::string_view token) {
  if (token.size() < 3 || token[1] != '[') return true;
  const char final = token.back();
  if (final != 'u' && final != '~') return true;
  const std::string_view params = token.substr(2, token.size() - 3);
  const std::string_view first = params.substr(0, params.find_first_of(";:"));
  if (first.empty() || first.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  return first.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

void KeyDecoder::step(std::uint8_t byte) {
  switch (state_) {
    case State::ground: return in_ground(byte);
    case State::esc: return after_escape(byte);
    case State::csi:
    case State::ss3: return in_sequence(byte);
    case State::text: return in_string(byte);
    case State::text_esc: return after_string_escape(byte);
    case State::utf8: return in_character(byte);
  }
}

void KeyDecoder::in_ground(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (c == kEsc) {
    state_ = State::esc;
    token_.assign(1, kEsc);
    alt_ = false;
  } else if (byte < 0x80) {
    ready_.push_back(decode(std::string(1, c)).value_or(0));
  } else if (const int n = utf8_continuations(byte); n > 0) {
    state_ = State::utf8;
    token_.assign(1, c);
    utf8_left_ = n;
  } else {
    ready_.push_back(0);  // a byte that is no part of any character
  }
}

void KeyDecoder::after_escape(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (c == kEsc && !alt_) {
    alt_ = true;  // ESC ESC: Alt with what follows, or Alt+Escape
    return;
  }
  if (c == '[' || c == 'O') {
    state_ = c == '[' ? State::csi : State::ss3;
    token_.assign({kEsc, c});
    bad_ = false;
    digits_ = 0;
    return;
  }
  if (is_string_start(byte) && !alt_) {
    state_ = State::text;
    token_.clear();
    return;
  }
  // ESC with anything else is Alt with that key, which has no character code.
  state_ = State::ground;
  token_.clear();
  ready_.push_back(0);
  if (c == kEsc) {
    step(byte);  // the third ESC starts afresh
  } else if (const int n = utf8_continuations(byte); n > 0) {
    state_ = State::utf8;
    token_.clear();
    utf8_left_ = -n;  // Alt+é: counts up to 0 over the character's bytes, which give nothing
  }
}

void KeyDecoder::in_sequence(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (byte >= '0' && byte <= '9') {
    if (++digits_ > kLongestNumber) bad_ = true;
  } else {
    digits_ = 0;
  }
  if (byte >= '0' && byte <= ';') {
    // digits, ':' and ';'
  } else if (ecma48::final_byte(byte) || ends_urxvt_key(token_, byte)) {
    return end_sequence(c);
  } else if (ecma48::inside_sequence(byte)) {
    bad_ = true;  // private markers and intermediate bytes: reports, never keys
  } else {
    // A control or non-ASCII byte cannot be part of a sequence: drop it, then take the byte.
    drop();
    step(byte);
    return;
  }
  if (token_.size() < kLongestSequence) {
    token_ += c;
  } else {
    bad_ = true;
  }
}

void KeyDecoder::end_sequence(char final) {
  const bool ss3 = state_ == State::ss3;
  const bool bad = bad_ || token_.size() >= kLongestSequence;
  const std::string token = token_ + final;
  const bool alt = alt_;
  drop();
  if (bad) return;  // malformed or too long: no key
  if (ss3) {
    // Always one key; Alt with it has no character, as for every Alt key.
    const std::string_view params = std::string_view(token).substr(2, token.size() - 3);
    ready_.push_back(alt ? 0 : ss3_code(params, final));
  } else {
    end_csi(token, alt);
  }
}

void KeyDecoder::in_string(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (c == kBel || token_.size() >= kLongestString) {
    drop();
  } else if (c == kEsc) {
    state_ = State::text_esc;
  } else {
    token_ += c;  // kept for a string that the escape wait cuts short (see decide)
  }
}

void KeyDecoder::after_string_escape(std::uint8_t byte) {
  if (byte == '\\') {  // ST ends the string
    drop();
    return;
  }
  // No ST: there was no string; the ESC begins something new.
  string_as_keys();
  step(kEsc);
  step(byte);
}

void KeyDecoder::in_character(std::uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {
    // Cut short: one code for the broken character, then the byte on its own.
    if (utf8_left_ > 0) ready_.push_back(0);
    state_ = State::ground;
    token_.clear();
    step(byte);
    return;
  }
  token_ += static_cast<char>(byte);
  if (utf8_left_ > 0 && --utf8_left_ == 0) {
    state_ = State::ground;
    ready_.push_back(decode(token_).value_or(0));
    token_.clear();
  } else if (utf8_left_ < 0 && ++utf8_left_ == 0) {
    state_ = State::ground;  // the character of an Alt combination, already given as 0
    token_.clear();
  }
}

void KeyDecoder::string_as_keys() {
  const std::string token = token_;
  drop();
  ready_.push_back(0);
  for (const char c : token) step(static_cast<std::uint8_t>(c));
}

void KeyDecoder::drop() {
  state_ = State::ground;
  token_.clear();
  alt_ = false;
}

void KeyDecoder::end_csi(const std::string& token, bool alt) {
  if (!well_formed(token) || is_report(token)) return;
  if (token == "\x1b[[") {
    // The Linux console's F1–F5, ESC [ [ A..E: one key now, its letter swallowed when it comes.
    ready_.push_back(0);
    await_fkey_letter_ = true;
    return;
  }
  // libtermkey reads a final 'M' as a mouse report and waits for its raw bytes, but the programs
  // never turn mouse reporting on: ESC [ M is st's Ctrl+Delete. urxvt's '$' keys it cannot end.
  const char final = token.back();
  if (alt || final == 'M' || final == '$') {
    ready_.push_back(0);
    return;
  }
  ready_.push_back(decode(token).value_or(0));
}

std::optional<std::uint8_t> KeyDecoder::decode(const std::string& token) {
  // libtermkey holds nothing between tokens, and its buffer is far larger than any token.
  termkey_push_bytes(tk_, token.data(), token.size());
  std::optional<std::uint8_t> code;
  TermKeyKey key;
  // A whole token leaves nothing behind: what libtermkey still waits on is decoded as it stands.
  while (termkey_getkey(tk_, &key) == TERMKEY_RES_KEY ||
         termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) {
    if (!code) code = code_for(key);
  }
  return code;
}

std::optional<std::uint8_t> KeyDecoder::next() {
  if (ready_.empty()) return std::nullopt;
  const std::uint8_t code = ready_.front();
  ready_.pop_front();
  return code;
}

bool KeyDecoder::pending() const {
  return state_ != State::ground || await_fkey_letter_;
}

int KeyDecoder::wait_ms() const {
  return termkey_get_waittime(tk_);
}

std::optional<std::uint8_t> KeyDecoder::force() {
  decide();
  return next();
}

void KeyDecoder::decide() {
  await_fkey_letter_ = false;
  const State was = state_;
  const std::string token = token_;
  const bool alt = alt_;
  const bool bad = bad_;
  drop();
  switch (was) {
    case State::esc: ready_.push_back(alt ? 0 : 27); break;  // Escape, or Alt+Escape
    case State::csi:
    case State::ss3:
      if (bad) break;
      // As it stands: Alt with '[' or 'O', then whatever followed as keys of their own.
      ready_.push_back(0);
      for (std::size_t i = 2; i < token.size(); ++i) step(static_cast<std::uint8_t>(token[i]));
      break;
    case State::utf8:
      if (utf8_left_ > 0) ready_.push_back(0);
      break;
    case State::text:
    case State::text_esc:
      token_ = token;
      string_as_keys();
      if (was == State::text_esc) step(kEsc);
      break;
    case State::ground: break;
  }
}

}  // namespace pc

#include "pc/script/key_names.h"

namespace pc {
namespace {

// The words whose code is the first of their table row's: esc … space.
constexpr size_t kOwnWords = 5;

bool starts_with(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

}  // namespace

int named_key_code(std::string_view word) {
  for (const KeyName& k : kKeyNames) {
    if (k.word == word) return k.code;
  }
  if (word.size() == 6 && starts_with(word, "ctrl-") && word[5] >= 'a' && word[5] <= 'z')
    return word[5] - 'a' + 1;
  if (word.size() > 4 && starts_with(word, "alt-")) return 0;  // Alt with a key has no character
  // f1 … f12
  if (word.size() == 2 && word[1] >= '1' && word[1] <= '9' && word[0] == 'f') return 0;
  if (word == "f10" || word == "f11" || word == "f12") return 0;
  return -1;
}

std::string key_word(uint8_t code) {
  for (size_t i = 0; i < kOwnWords; ++i) {
    if (kKeyNames[i].code == code) return std::string(kKeyNames[i].word);
  }
  if (code > 0x20 && code < 0x7F && code != '#' && code != '"')
    return std::string(1, static_cast<char>(code));
  return "code " + std::to_string(code);
}

std::string_view key_shown(uint8_t code) {
  for (size_t i = 0; i < kOwnWords; ++i) {
    if (kKeyNames[i].code == code) return kKeyNames[i].shown;
  }
  return {};
}

}  // namespace pc

/*
 * Turns key binding text into keystrokes and back, and compares keystrokes with bindings. Parsing
 * takes the key off the end first, which settles whether a dash is the key or a separator, and
 * then reads the modifiers from left to right.
 */
#include "ui/input.hpp"

#include <algorithm>
#include <cctype>

namespace marvek::ui {

namespace {

bool take_modifier(std::string_view word, Modifiers& m) {
  bool* flag = nullptr;
  if (word == "ctrl") {
    flag = &m.control;
  } else if (word == "alt") {
    flag = &m.alt;
  } else if (word == "shift") {
    flag = &m.shift;
  } else if (word == "super") {
    flag = &m.super;
  } else if (word == "fn") {
    flag = &m.function;
  }
  if (flag == nullptr || *flag) return false;  // unknown or repeated
  *flag = true;
  return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative char values other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Result<Keystroke, UiError> Keystroke::parse(std::string_view text) {
  Keystroke k;
  std::string_view rest = text;
  // "-" is both the separator and a key: a trailing "--" (or the text "-") names the minus key.
  std::string_view key;
  if (rest == "-") {
    key = "-";
    rest = {};
  } else if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "--") {
    key = "-";
    rest = rest.substr(0, rest.size() - 2);
    // A bare "--" has a separator with no modifier before it.
    if (rest.empty()) return fail(UiError::invalid_keystroke(text));
    // For "ctrl--" this widens "ctrl" to "ctrl-". The extra character is the first of the two
    // dashes just cut off, so the view stays inside the text.
    rest = std::string_view(rest.data(), rest.size() + 1);  // keep a separator for the loop
  } else {
    const std::size_t last = rest.rfind('-');
    // "ctrl-shift-f" splits into the key "f" and the rest "ctrl-shift-"; "ctrl-" leaves an empty
    // key and fails below.
    key = last == std::string_view::npos ? rest : rest.substr(last + 1);
    rest = last == std::string_view::npos ? std::string_view{} : rest.substr(0, last + 1);
  }
  if (key.empty() || key.find(' ') != std::string_view::npos) {
    return fail(UiError::invalid_keystroke(text));
  }
  while (!rest.empty()) {
    const std::size_t dash = rest.find('-');
    // A dash at the front means an empty modifier, as in "-a" or the second dash of "ctrl--a".
    if (dash == std::string_view::npos || dash == 0) return fail(UiError::invalid_keystroke(text));
    if (!take_modifier(rest.substr(0, dash), k.modifiers)) {
      return fail(UiError::invalid_keystroke(text));
    }
    rest = rest.substr(dash + 1);
  }
  k.key = std::string(key);
  return k;
}

std::string Keystroke::text() const {
  // The order is fixed, so "shift-ctrl-a" comes back as "ctrl-shift-a".
  std::string out;
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.super) out += "super-";
  if (modifiers.function) out += "fn-";
  out += key;
  return out;
}

bool Keystroke::matches(const Keystroke& binding) const {
  // key_char takes no part, so the text a key types cannot stop it from matching.
  return modifiers == binding.modifiers && ascii_iequal(key, binding.key);
}

}  // namespace marvek::ui

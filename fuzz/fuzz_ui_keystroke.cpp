// Keystrokes come from the settings file; the parser must reject garbage cleanly and whatever it
// accepts must print back to a keystroke that parses to the same key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto k = marvek::ui::Keystroke::parse(text);
  if (!k) return 0;
  auto again = marvek::ui::Keystroke::parse(k->text());
  if (!again || again->key != k->key || !(again->modifiers == k->modifiers)) std::abort();
  return 0;
}

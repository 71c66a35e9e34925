// Message texts from peers are laid out by the Qt text system: whatever the bytes, the lines it
// returns lie inside the text, in order, on code-point boundaries, and the single-line queries
// stay inside the line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui-qt/text/utf16_text.hpp"

// fontconfig's configuration lives until the process ends; it is not this target's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  marvek::ui_qt::offscreen_gui_application();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  if (size < 1 || size > 4096) return 0;
  static ui_qt::QtTextSystem text;
  const float width = static_cast<float>(data[0]) * 2;
  const std::string_view s(reinterpret_cast<const char*>(data + 1), size - 1);

  // Where characters start, as the text system decodes them (a broken byte is one character).
  const ui_qt::Utf16Text u(s);
  std::vector<bool> boundary(s.size() + 1, false);
  for (int i = 0; i <= u.string().size(); ++i) {
    if (u.byte_of(i) > s.size() || u.utf16_of(u.byte_of(i)) > i) std::abort();
    boundary[u.byte_of(i)] = true;
  }

  const ui::FontSpec font{"", 14, 400, false};
  std::vector<ui::TextLine> lines;
  for (const ui::LineWrap wrap : {ui::LineWrap::Words, ui::LineWrap::BreakWords,
                                  ui::LineWrap::Preformatted, ui::LineWrap::Ellipsis}) {
    text.layout_lines(font, s, width, wrap, lines);
    std::uint32_t last = 0;
    for (const ui::TextLine& l : lines) {
      if (l.begin < last || l.end < l.begin || l.end > s.size() || !(l.width >= 0)) std::abort();
      if (!boundary[l.begin] || !boundary[l.end]) std::abort();
      last = l.end;
    }
  }
  if (s.find('\n') == std::string_view::npos) {
    const float x = text.x_for_index(font, s, static_cast<std::uint32_t>(s.size() / 2));
    const std::uint32_t at = text.closest_index_for_x(font, s, x);
    if (at > s.size() || !(x >= 0)) std::abort();
  }
  text.end_frame();
  return 0;
}

/*
 * Builds the dialogs' text elements from two private builders, one for quiet text and one for a
 * title with its hint, so the public functions differ only in the argument types they take. The
 * hint goes through the same quiet builder, and the help wrapper alone adds behaviour, a tooltip
 * built on demand.
 */
#include "view/acl_editor/text_blocks.hpp"

#include <utility>

#include "view/steps/tooltips.hpp"

namespace marvek::desktop::dialogs {

namespace {

using namespace ui;

// In each pair the light theme's colour comes first, the dark theme's second.
const ThemedColor kQuiet{rgb(0x66, 0x50, 0x47), rgb(0xB7, 0xA4, 0x9A)};
const ThemedColor kTitle{rgb(0x30, 0x21, 0x1B), rgb(0xF2, 0xEB, 0xE8)};
const ThemedColor kRule{rgb(0xEA, 0xE4, 0xE1), rgb(0x3A, 0x2D, 0x26)};

Div quiet(const ElementId& id, std::string text) {
  return div(id)
      .text_size(rem(0.875f))
      .text_color(kQuiet)
      .whitespace_normal()
      .child(std::move(text));
}

// The outer column has no id: `id` names the title alone, and the hint's id is derived from it, so
// "acl-kind-title" gives "acl-kind-title-hint".
Div heading(const ElementId& id, std::string title, std::string_view explanation) {
  return div()
      .flex()
      .flex_col()
      .gap(rem(0.5f))
      .border_top(px(1))
      .border_color(kRule)
      .padding_top(rem(1))
      .child(div(id).text_size(rem(1)).font_weight(600).text_color(kTitle).child(std::move(title)))
      .child(hint_line(ElementId::key("{}-hint", id.name()), explanation));
}

}  // namespace

Div muted_text(const ElementId& id, std::string_view text) { return quiet(id, std::string(text)); }
Div detail_text(const ElementId& id, std::string text) { return quiet(id, std::move(text)); }
Div hint_line(const ElementId& id, std::string_view text) { return quiet(id, std::string(text)); }
Div owned_text(const ElementId& id, std::string text) { return quiet(id, std::move(text)); }

Div section_heading(const ElementId& id, std::string title, std::string_view explanation) {
  return heading(id, std::move(title), explanation);
}

Div field_heading(const ElementId& id, std::string_view title, std::string_view explanation) {
  return heading(id, std::string(title), explanation);
}

Div help_wrapper(const ElementId& id, std::string help, AnyElement child) {
  // The closure owns `help` because it runs after this function has returned; it hands the text on
  // without moving it out, so it can run again.
  return div(id)
      .tooltip([help = std::move(help)](Window& window, App& app) {
        return tooltips::text_tooltip(help, window, app);
      })
      .child(std::move(child));
}

}  // namespace marvek::desktop::dialogs

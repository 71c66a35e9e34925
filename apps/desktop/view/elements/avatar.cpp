/*
 * Draws a user's disc, with a picture if there is one and otherwise initials on a colour derived
 * from the name. Initials and hue depend on the name alone, so the same name looks the same
 * wherever these helpers are used.
 */
#include "view/elements/avatar.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"
#include "ui/color.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace marvek::desktop::view {
namespace {

// The ring is the sidebar's background while silent, so the disc looks unframed there.
const ui::ThemedColor kRingSilent{ui::rgb(242, 243, 246), ui::rgb(22, 26, 34)};
const ui::ThemedColor kRingSpeaking{ui::rgb(19, 128, 79), ui::rgb(60, 207, 142)};

}  // namespace

// "Tavern Hall" gives "TH", "ann" gives "AN", "x" gives "X", and an empty or blank name gives "?".
std::string avatar_initials(std::string_view name) {
  std::vector<std::string_view> words;  // the first two
  std::size_t i = 0;
  while (i < name.size() && words.size() < 2) {
    while (i < name.size()) {
      const unicode::Decoded d = unicode::decode(name, i);
      if (!unicode::is_white_space(d.scalar)) break;
      i += d.size;
    }
    const std::size_t start = i;
    while (i < name.size()) {
      const unicode::Decoded d = unicode::decode(name, i);
      if (unicode::is_white_space(d.scalar)) break;
      i += d.size;
    }
    // Trailing white space leaves an empty word at the end, which must not count as the second
    // one.
    if (i > start) words.push_back(name.substr(start, i - start));
  }
  if (words.empty()) return "?";
  // Characters are scalars, not clusters: a combining mark after the first letter is dropped.
  const unicode::Decoded first = unicode::decode(words[0], 0);
  std::string out;
  unicode::append_upper(out, first.scalar);
  if (words.size() == 2) {
    unicode::append_upper(out, unicode::decode(words[1], 0).scalar);
  } else if (first.size < words[0].size()) {
    unicode::append_upper(out, unicode::decode(words[0], first.size).scalar);
  }
  return out;
}

float avatar_hue(std::string_view name) {
  // The same value the loop would give for no bytes: the start value 2166136261 leaves 61 when
  // divided by 360.
  if (name.empty()) return 61.0f / 360.0f;
  // 32-bit FNV-1a over the name's bytes; the multiplication relies on unsigned wraparound.
  std::uint32_t hash = 0x811c9dc5u;
  for (const char c : name) {
    // The cast keeps bytes above 127 from being sign-extended, so the hue does not depend on
    // whether char is signed.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return std::min(static_cast<float>(hash % 360) / 360.0f, 1.0f);
}

// A 22 px disc gets 9.24 px text; at 20 px the product is 8.4, so the minimum of 9 applies.
float avatar_text_size(float size) { return std::max(0.42f * size, 9.0f); }

// The id is put on the initials only, so a disc with a picture has no element under that id.
ui::AnyElement avatar_element(std::string_view name, bool speaking, std::string_view id_name,
                              std::uint64_t id_number, std::shared_ptr<const ui::Image> picture,
                              float size) {
  ui::Div frame = ui::div()
                      .flex_shrink_0()
                      .size(ui::px(size))
                      .rounded_full()
                      .border(ui::px(2))
                      .border_color(speaking ? kRingSpeaking : kRingSilent);
  if (picture) {
    return std::move(frame).overflow_hidden().child(
        ui::img(std::move(picture)).size_full().rounded_full().object_fit(ui::ObjectFit::Cover));
  }
  return std::move(frame)
      .bg(ui::hsla(avatar_hue(name), 0.45f, 0.42f, 1.0f))
      .flex()
      .items_center()
      .justify_center()
      .text_size(ui::px(avatar_text_size(size)))
      .font_weight(700)
      .text_color(ui::white())
      .child(ui::div(ui::ElementId(id_name, id_number)).child(ui::text(avatar_initials(name))));
}

}  // namespace marvek::desktop::view

#pragma once

// The remaining view handlers and helpers: the create-channel prompt's type choice, the channels
// sheet's shared predicate, the fade over a collapsed message, and the level panel's adapter.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::prompts {

// An option of "create-channel-kind": taken only while the prompt is open and not being
// submitted. The prompt's view re-renders by itself.
void choose_channel_kind(state::Desktop& desktop, std::uint8_t kind);

}  // namespace marvek::desktop::prompts

namespace marvek::desktop::view {

// Whether the channels sheet's list handlers may act: the sheet is open, the selected server's
// entry exists and still is the captured index, id and connection generation, and its selected
// conversation is one of its channels.
bool channels_sheet_matches(const state::Desktop& desktop, std::size_t server_index,
                            std::string_view server_id, std::uint64_t generation);

// A colour as hue, saturation, lightness (0 to 1) and alpha.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};
Hsla hsla_of(std::uint32_t rgba);

// The background record of the fade: a linear gradient (kind 1) at 180 degrees from the
// colour made transparent at 0 to the colour at 1.
struct ColorStop {
  Hsla color;
  float position = 0;
  friend bool operator==(const ColorStop&, const ColorStop&) = default;
};
struct FadeBackground {
  std::uint32_t kind = 1;
  std::array<std::uint8_t, 16> reserved{};
  std::uint32_t reserved_word = 0;
  float angle = 180.0f;
  std::array<ColorStop, 2> stops{};
  friend bool operator==(const FadeBackground&, const FadeBackground&) = default;
};
// The second packed colour (0xRRGGBBAA) when `flag` is set, else the first.
FadeBackground shadow_style(std::uint32_t first, std::uint32_t second, bool flag);

}  // namespace marvek::desktop::view

namespace marvek::desktop::settings_panel {

// The level panel's event reaching the Desktop through the weak handle the closure holds: the
// panel's callback runs with a copy of the value; a Desktop that is gone changes nothing.
template <class Value>
void update_desktop_from_level_panel(
    const ui::WeakEntity<state::Desktop>& desktop, ui::App& app,
    const std::function<void(state::Desktop&, Value, ui::Context<state::Desktop>&)>& callback,
    const std::optional<Value>& value) {
  if (!value || !callback) return;
  Value copy = *value;
  auto updated = desktop.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    callback(d, std::move(copy), cx);
  });
  (void)updated;  // "entity released": nothing to change
}

}  // namespace marvek::desktop::settings_panel

/*
 * Turns the Desktop's open-layer state into a bit mask, moves the keyboard focus when that mask
 * changes, and appends the layers to the root element. `run_layer_bookkeeping` has to run before
 * the layers are built: it takes the focus key registered by the previous frame and leaves the
 * slot empty for this one. Focus therefore follows a layer change one frame late. `append_layers`
 * then adds the open layers from bottom to top, and `frame_drawn_above` must agree with that
 * order.
 */
#include "view/layers/layers.hpp"

#include <algorithm>
#include <string>

#include "handlers/dialog_frames.hpp"
#include "view/dialog/dialog_view.hpp"
#include "view/dialog/frame.hpp"
#include "view/emoji_picker/emoji_picker_view.hpp"
#include "view/finder/finder_view.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/menus/speak_dialog.hpp"
#include "view/prompt/prompt_view.hpp"
#include "view/root/channels_sheet.hpp"
#include "view/root/root.hpp"
#include "view/server_dialog/server_dialog_view.hpp"
#include "view/settings/settings_window.hpp"
#include "view/viewer/viewer.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

// The sheet comes in as an argument because callers differ: the bookkeeping counts it, while the
// questions about other layers leave it out. Three separate prompt fields share one bit. The emoji
// picker, emoji card, image viewer and menu have no bit, so they neither take the focus nor close
// the sheet.
std::uint8_t mask_of(const state::Desktop& d, bool sheet) {
  const LayerState& l = d.root_view.layers;
  std::uint8_t mask = 0;
  if (l.server_dialog) mask |= overlay_bit::kServerDialog;
  if (d.settings_open) mask |= overlay_bit::kSettings;
  if (d.dialog) mask |= overlay_bit::kDialog;
  if (l.prompt || d.pending_prompt || d.delete_prompt) mask |= overlay_bit::kPrompt;
  if (l.finder) mask |= overlay_bit::kFinder;
  if (d.speak_prompt) mask |= overlay_bit::kSpeakChoice;
  if (sheet) mask |= overlay_bit::kChannelsSheet;
  return mask;
}

// Without an open conversation no composer is drawn, and a focus there would reach nothing:
// the window's own handle keeps the keys, so Tab still walks the view.
void focus_composer(state::Desktop& d, Window& window, App& app) {
  if (!resolve_selection(d.client)) {
    window.focus(d.root_focus);
  } else if (d.composer) {
    d.composer.read(app).focus(window);
  }
}

// Each layer's close button and backdrop press.
view::ButtonAction close_action(handlers::Frame frame) {
  // `frame` is captured by value because the action runs on a later press, long after this call
  // has returned.
  return [frame](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
    handlers::close_frame(s, menus::open_surfaces(cx.app()), frame, {}, cx);
  };
}

}  // namespace

// The sheet must not count here, as the bookkeeping closes the sheet whenever this is true and an
// open sheet would then close itself.
bool other_modal_open(const state::Desktop& d) {
  return (mask_of(d, false) & ~overlay_bit::kChannelsSheet) != 0;
}

bool frame_drawn_above(const state::Desktop& d, std::uint8_t bit) {
  constexpr std::uint8_t kFrames = overlay_bit::kServerDialog | overlay_bit::kSettings |
                                   overlay_bit::kDialog | overlay_bit::kPrompt |
                                   overlay_bit::kSpeakChoice;
  // The finder is masked out because it is not drawn in the dialog frame.
  const std::uint8_t open = mask_of(d, false) & kFrames;
  // The sheet is drawn first; the others in the order of their bits.
  if (bit == overlay_bit::kChannelsSheet) return open != 0;
  // Clears `bit` and the bits below it, leaving the frames drawn later. With dialog and prompt
  // open, `open` is 12: for the dialog (4) the cleared part is 7 and 8 remains, so true; for the
  // prompt (8) it is 15 and nothing remains, so false. The sheet has the highest bit but the
  // lowest place, hence its own case above.
  return (open & ~static_cast<std::uint8_t>((bit << 1) - 1)) != 0;
}

// The bookkeeping calls this on each frame that shows the sidebar, so the early return keeps the
// reset counter from rising without a real close.
void close_channels_sheet(LayerState& layers) {
  if (!layers.channels_sheet_open) return;
  layers.channels_sheet_open = false;
  ++layers.sidebar_wheel_resets;
}

// Later frames get the same handle for a key, without which a layer could not tell that it already
// holds the focus.
const FocusHandle& keyed_focus(state::Desktop& d, App& app, std::string_view key) {
  auto& map = d.root_view.layers.keyed_focus;
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), app.focus_handle()).first;
  return it->second;
}

void run_layer_bookkeeping(state::Desktop& d, Window& window, bool sidebar_shown,
                           Context<state::Desktop>& cx) {
  LayerState& l = d.root_view.layers;
  // The key moves to `last_overlay_focus_key` and the slot is emptied, so a layer that is no
  // longer built drops out after one frame.
  l.last_overlay_focus_key = std::exchange(l.overlay_focus_key, std::nullopt);
  // Must come before the mask is computed: with the sheet and a prompt open the mask is then 8,
  // not 72, and the sheet is not drawn even once more.
  if (sidebar_shown || other_modal_open(d)) close_channels_sheet(l);
  const std::uint8_t previous = l.overlay_mask;
  l.overlay_mask = mask_of(d, l.channels_sheet_open);
  // The key from the last modal frame is still there in the first frame without a layer and gone
  // in the second, so the composer gets the focus once and later focus changes are left alone.
  if (l.overlay_mask == 0) {
    // The first frame after the last modal layer closed.
    if (l.last_overlay_focus_key) focus_composer(d, window, cx.app());
    return;
  }
  if (l.overlay_mask != previous) {
    // The new layer registers its key while it is built; the next frame places the focus.
    window.refresh();
    return;
  }
  // The finder and a requested menu look after their own focus, which this step would otherwise
  // pull back to the frame below on every frame.
  if (l.finder || !l.last_overlay_focus_key || l.menu_request) return;
  const FocusHandle& handle = keyed_focus(d, cx.app(), *l.last_overlay_focus_key);
  // Asks for focus anywhere inside the layer, so a text field in a dialog is not robbed of it at
  // each redraw.
  if (!handle.contains_focused(window)) handle.focus(window);
}

std::optional<AnyElement> render_finder(state::Desktop& d, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak) {
  return finder::render_finder(d, window, app, weak);
}

// Children added later paint over earlier ones, so the order of these blocks is the stacking
// order. Moving a framed layer also means changing its `overlay_bit`.
void append_layers(Div& root, state::Desktop& d, Window& window, App& app,
                   std::optional<AnyElement> finder, const WeakEntity<state::Desktop>& weak) {
  LayerState& l = d.root_view.layers;
  const Size viewport = window.viewport_size();
  const auto frame = [&](std::string_view key, std::string name, std::string title, float width,
                         std::uint8_t bit) {
    dialogs::FrameSpec spec{key, std::move(name), std::move(title), width};
    // Only the topmost frame uses the shared scroll handle; a frame with another above it keeps
    // its own.
    spec.shared_scroll = !frame_drawn_above(d, bit);
    return spec;
  };
  if (l.channels_sheet_open) {
    // A viewport 480 wide gives a sheet of 451.2 and a sidebar of 353.2. At 100 the sum is 94 - 98
    // = -4, which the lower bound turns into 0.
    const float sheet_width = 0.94f * viewport.width;
    // The rail, the body's scrollbar gutter and the panel's border take the rest.
    const float sidebar = std::max(0.0f, sheet_width - 84 - 12 - 2);
    auto column = div("channels-sheet-column")
                      .flex()
                      .flex_col()
                      .child(div("channels-sheet-row")
                                 .flex()
                                 .flex_row()
                                 .items_start()
                                 .child(div("sheet-rail")
                                            .h(px(0.7f * viewport.height))
                                            .child(channels_sheet_rail(d, window, weak)))
                                 .child(channels_sheet_sidebar(d, sidebar, window, weak)));
    root.child(
        dialogs::dialog_frame(d, window, app, weak,
                              frame(kSheetKey, std::string(kSheetTitle), std::string(kSheetTitle),
                                    sheet_width, overlay_bit::kChannelsSheet),
                              std::move(column), close_action(handlers::Frame::ChannelsSheet)));
  }
  if (l.server_dialog) {
    root.child(
        dialogs::dialog_frame(d, window, app, weak,
                              frame(kServerDialogKey, std::string(kServerDialogName),
                                    server_dialog::title(d), 520, overlay_bit::kServerDialog),
                              server_dialog::server_dialog_content(d, window, weak),
                              close_action(handlers::Frame::ServerDialog)));
  }
  if (d.settings_open) {
    root.child(dialogs::dialog_frame(
        d, window, app, weak,
        frame(kSettingsKey, "Settings", "Settings", 560, overlay_bit::kSettings),
        marvek::settings::settings_window(d, window, weak, marvek::identity::spawn_crypto_request),
        close_action(handlers::Frame::Settings)));
  }
  if (std::optional<AnyElement> dialog = dialogs::render_dialog(d, window, app, weak)) {
    root.child(std::move(*dialog));
  }
  if (std::optional<AnyElement> prompt = prompts::render_prompt(d, window, app, weak)) {
    root.child(std::move(*prompt));
  }
  if (d.speak_prompt) {
    root.child(dialogs::dialog_frame(
        d, window, app, weak,
        frame(kSpeakKey, std::string(kSpeakTitle), std::string(kSpeakTitle), 460,
              overlay_bit::kSpeakChoice),
        menus::speak_dialog_body(d, window, weak), close_action(handlers::Frame::Speak)));
  }
  // The picker, the card and the viewer are drawn above the dialog frames although none of them
  // counts as modal.
  if (auto picker = emoji_picker::render_picker(d, window, app, weak))
    root.child(std::move(*picker));
  if (l.emoji_card) root.child(viewer::render_emoji_card(d, window, app, weak));
  if (l.viewed_image)
    root.child(viewer::render_image_viewer(d, window, d.root_view.window_corner_radii, weak));
  // Built before the main row but added here, so that it paints over the frames; the menu follows
  // and covers everything else.
  if (finder) root.child(std::move(*finder));
  if (std::optional<AnyElement> menu = menus::render_menu_layer(d, window, app, weak))
    root.child(std::move(*menu));
}

}  // namespace marvek::desktop::view

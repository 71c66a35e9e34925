/*
 * Fills a row with the main content of the window: a welcome screen when no selection resolves,
 * otherwise a conversation pane, preceded by the channel sidebar and its drag handle when the
 * layout shows them. Voice routes are built from the desktop state in one step and given display
 * labels and warnings in a second, just before the sidebar receives them. Event handlers outlive
 * the call that builds the elements, so they hold a weak handle to the desktop state and change it
 * inside an update.
 */
#include "view/shell/content_host.hpp"

#include "preferences/setters.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/app_icon.hpp"
#include "view/layers/layers.hpp"
#include "view/own_status/own_status.hpp"
#include "view/pane/conversation_pane.hpp"
#include "view/rail/server_rail.hpp"
#include "view/root/layout.hpp"
#include "view/sidebar/channel_sidebar.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using session::settings::ClientSettings;

// Each pair gives the light-theme color first and the dark-theme one second.
const ThemedColor kHandleBg{rgb(242, 243, 246), rgb(22, 26, 34)};
const ThemedColor kHandleIdle{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kHandleActive{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kWelcomeBg{rgb(255, 255, 255), rgb(28, 33, 43)};
const ThemedColor kWelcomeText{rgb(71, 80, 102), rgb(154, 164, 183)};
// Alpha is a byte value over 255, so 38 gives about 0.15. The f suffix matters: in integer
// division 38 / 255 would be 0 and the fill would vanish.
const ThemedColor kErrorBg{rgba(198, 43, 52, 38.0f / 255), rgba(242, 84, 91, 38.0f / 255)};
const ThemedColor kErrorBorder{rgba(198, 43, 52, 96.0f / 255), rgba(242, 84, 91, 96.0f / 255)};
const ThemedColor kErrorText{rgb(155, 28, 35), rgb(255, 201, 204)};
const ThemedColor kErrorIcon{rgb(168, 34, 42), rgb(255, 107, 114)};
const ThemedColor kButton{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kButtonHover{rgb(47, 75, 194), rgb(111, 140, 255)};

constexpr int kWelcomeIcon = 72;

// The application icon at the welcome size, rendered once per application.
struct WelcomeIcon {
  // Set on the first attempt whether or not it succeeds, so a null image with this flag set means
  // that rendering failed.
  bool tried = false;
  std::shared_ptr<const Image> image;
};
// Returns null if the icon could not be produced, so callers must check the result before drawing
// it.
std::shared_ptr<const Image> welcome_icon(App& app) {
  WelcomeIcon& cached = app.global_or_default<WelcomeIcon>();
  // The exchange stores true and yields the old value. The first call therefore goes on to render,
  // while later calls return the cached result, even a null one, instead of repeating a failed
  // render on each redraw.
  if (std::exchange(cached.tried, true)) return cached.image;
  Result<RenderedImage, std::string> rendered = app_icon_image(kWelcomeIcon);
  if (!rendered) return nullptr;
  std::vector<std::uint8_t> rgba = std::move(rendered->bgra);
  // Swaps the first and third byte of each pixel to turn BGRA into RGBA: 10, 20, 30, 255 becomes
  // 30, 20, 10, 255. Testing i + 3 against the size skips an incomplete last pixel and copes with
  // an empty buffer.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  if (auto image = Image::from_rgba(rendered->width, rendered->height, std::move(rgba))) {
    cached.image = *image;
  }
  return cached.image;
}

}  // namespace

// Routes for servers in the voice list come first, in that list's order, followed by the other
// servers that are not disconnected, in server order. With servers A, B and C, voice on B and C
// disconnected, the result is B, A.
std::vector<VoiceRoute> voice_routes(const state::Desktop& d) {
  using client::client::ServerEntry;
  const auto& voice = d.client.voice_list;
  std::vector<VoiceRoute> routes;
  const auto add = [&](const ServerEntry& entry) {
    VoiceRoute route;
    route.target = voice::capture_voice_target(entry);
    // Label and server name start out equal; labelled_routes may later replace the label, while
    // the server name keeps the entry's own name.
    route.label = entry.name;
    route.server_name = entry.name;
    route.status = audio_status_code(voice, entry, d.push_to_mute_held);
    routes.push_back(std::move(route));
  };
  for (const std::string& id : voice) {
    // An id in the voice list without a matching server entry yields no route.
    const auto it = std::ranges::find(d.client.servers, id, &ServerEntry::id);
    if (it != d.client.servers.end()) add(*it);
  }
  // A server the user only listens on needs its route too: the own-status panel's mute button
  // acts through it, and unmuting there is how voice starts on it (or asks "Speak on two
  // servers?" while it goes out elsewhere).
  for (const ServerEntry& entry : d.client.servers) {
    // The second test keeps a server that the first loop has already added from appearing twice.
    if (entry.connection == ServerEntry::Connection::Disconnected ||
        std::ranges::find(voice, entry.id) != voice.end()) {
      continue;
    }
    add(entry);
  }
  return routes;
}

// Works on its own copy of the routes and keeps their number and order. A route without a summary
// for its server id passes through unchanged.
std::vector<VoiceRoute> labelled_routes(std::vector<VoiceRoute> routes,
                                        const std::vector<ServerSummary>& summaries) {
  for (VoiceRoute& r : routes) {
    const auto it = std::ranges::find(summaries, r.target.server_id, &ServerSummary::server_id);
    if (it == summaries.end()) continue;
    r.label = it->label;
    // Only the first warning's title is used, so the order of the warnings decides which one is
    // reported.
    if (!it->warnings.empty()) r.audio_issue = std::string(it->warnings.front().title);
    r.bitrate = it->limits;
  }
  return routes;
}

// The width passed in must be the one the sidebar is drawn with, because the press handler
// captures it as the starting point of a drag.
AnyElement sidebar_resize_handle(float width, bool dragging,
                                 const WeakEntity<state::Desktop>& weak) {
  return div("sidebar-resize")
      .group("sidebar-resize")
      .aria_label("Resize channel list")
      .w(px(kSidebarHandle))
      .h_full()
      .flex_shrink_0()
      .flex()
      .justify_center()
      .bg(kHandleBg)
      .cursor(CursorStyle::ResizeLeftRight)
      .on_mouse_down(MouseButton::Left,
                     [weak, width](const MouseDownEvent& e, Window& w, App& app) {
                       w.stop_propagation();
                       (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
                         // Records the pointer position and the drawn width, the latter twice. A
                         // press at x = 300 on a 240 px sidebar stores true, 300, 240, 240. The
                         // values are positional, so they depend on the field order of the struct.
                         d.root_view.sidebar_resize = {true, e.position.x, width, width};
                         cx.notify();
                       });
                     })
      .on_click([weak](const ClickEvent& e, Window&, App& app) {
        if (e.click_count() != 2) return;
        (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>& cx) {
          // The presses of the double click have also started a drag through the handler above;
          // end it so that the reset to the default width is not left with a resize in progress.
          d.root_view.sidebar_resize.resizing = false;
          settings::apply_settings_change(
              d, [](ClientSettings& s) { s.sidebar_width = kSidebarDefaultWidth; }, cx);
          cx.notify();
        });
      })
      .child(div("sidebar-resize-line")
                 .w(px(1))
                 .h_full()
                 .bg(dragging ? kHandleActive : kHandleIdle)
                 .group_hover("sidebar-resize",
                              [](StyleRefiner& s) { s.bg(kHandleActive.resolve()); }));
}

AnyElement welcome_view(state::Desktop& d, Window& window, const WeakEntity<state::Desktop>& weak) {
  // A zero basis and zero minimum width let the view take whatever width the row has left. Its
  // bottom-right corner follows the window's own radius, so the background does not square off a
  // rounded window.
  auto view = div("welcome")
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(px(0))
                  .min_w(px(0))
                  .h_full()
                  .flex()
                  .flex_col()
                  .items_center()
                  .justify_center()
                  .gap(rem(1))
                  .padding_x(rem(1))
                  .bg(kWelcomeBg)
                  .rounded_br(px(d.root_view.window_corner_radii[2]));
  // The box has a fixed size and is added even without an image, so the text below keeps its place
  // when the icon is unavailable.
  auto icon_box = div("welcome-icon").w(px(kWelcomeIcon)).h(px(kWelcomeIcon)).flex_shrink_0();
  if (std::shared_ptr<const Image> image = welcome_icon(window.app())) {
    icon_box.child(img(std::move(image)).size_full());
  }
  view.child(std::move(icon_box));
  view.child(div("welcome-heading")
                 .text_size(rem(1.5))
                 .font_weight(700)
                 .child(std::string(state::kWelcomeText)));
  view.child(
      div("welcome-text").text_color(kWelcomeText).child("Add a Mumble server to start talking."));
  // The error box appears only while a status message is set. Its text may shrink and wrap, while
  // the alert icon keeps its size.
  if (d.status_message) {
    view.child(div("welcome-error")
                   .flex()
                   .flex_row()
                   .items_start()
                   .w_full()
                   .max_w(px(kErrorBoxMaxWidth))
                   .padding_y(rem(0.5))
                   .padding_x(rem(0.75))
                   .gap(rem(0.5))
                   .rounded(px(8))
                   .border(px(1))
                   .border_color(kErrorBorder)
                   .bg(kErrorBg)
                   .text_size(rem(0.875))
                   .text_color(kErrorText)
                   .child(icon("alert").size(px(16)).tint(kErrorIcon).flex_shrink_0())
                   .child(div("welcome-error-text")
                              .flex_grow(1)
                              .flex_shrink(1)
                              .flex_basis(px(0))
                              .min_w(px(0))
                              .whitespace_normal()
                              .child(d.status_message->text)));
  }
  // A tab stop: on the first start it is what the keyboard reaches first.
  FocusHandle add_focus = keyed_focus(d, window.app(), "welcome-add-server");
  add_focus.tab_stop(true);
  view.child(kit::show_focus(div("welcome-add-server"), add_focus, window)
                 .track_focus(add_focus)
                 .padding_y(px(6))
                 .padding_x(rem(0.75))
                 .rounded(px(6))
                 .max_w(full())
                 .flex_shrink_0()
                 .cursor_pointer()
                 .bg(kButton)
                 .hover([](StyleRefiner& s) { s.bg(kButtonHover.resolve()); })
                 .role(Role::Button)
                 .aria_label("Add a server")
                 .on_activate([weak](const ActivateEvent&, Window& w, App& app) {
                   w.stop_propagation();
                   (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
                     open_add_server_dialog(s, w, cx);
                   });
                 })
                 .child(div("button-label")
                            .text_size(rem(0.875))
                            .font_weight(500)
                            .text_color(white())
                            .child("Add a server")));
  return view;
}

// Takes the row by value, appends to it and returns it; the order of the child calls is the order
// of the columns.
Div content_host(Div row, const std::optional<ResolvedSelection>& sel, const LayoutRecord& layout,
                 const std::vector<VoiceRoute>& routes, const std::vector<ServerSummary>& summaries,
                 state::Desktop& d, Window& window, const WeakEntity<state::Desktop>& weak,
                 Context<state::Desktop>& cx) {
  // Everything below dereferences the selection, so this early return must stay ahead of it.
  if (!sel) {
    row.child(welcome_view(d, window, weak));
    return row;
  }
  if (layout.sidebar_shown) {
    row.child(channel_sidebar(d, sel->row, sel->conversation, labelled_routes(routes, summaries),
                              layout.sidebar_width, false, window, weak));
    // Added right after the sidebar and only together with it, using the same layout width, so a
    // drag begins from the width on screen.
    row.child(
        sidebar_resize_handle(layout.sidebar_width, d.root_view.sidebar_resize.resizing, weak));
  }
  // The zero minimum width lets the pane become narrower than its content instead of pushing the
  // row wider.
  row.child(div("conversation-pane")
                .flex()
                .flex_1()
                .min_w(px(0))
                .h_full()
                .child(conversation_pane(d, sel->row, sel->conversation, layout, window, cx)));
  return row;
}

}  // namespace marvek::desktop::view

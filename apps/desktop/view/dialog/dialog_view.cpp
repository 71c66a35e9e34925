#include "view/dialog/dialog_view.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <variant>

#include "actions/identity_actions.hpp"
#include "handlers/dialog_frames.hpp"
#include "identity_handlers/identity.hpp"
#include "view/dialog/frame.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kGood{rgb(19, 128, 79), rgb(60, 207, 142)};
const ThemedColor kCaution{rgb(143, 91, 0), rgb(240, 178, 50)};
const ThemedColor kPanelBorder{rgb(225, 228, 234), rgb(38, 45, 58)};

struct Look {
  ThemedColor bg;
  ThemedColor hover;
  ThemedColor text;
};
const Look kAccept{{rgb(198, 43, 52), rgb(242, 84, 91)},
                   {rgb(168, 34, 42), rgb(255, 107, 114)},
                   {rgb(255, 255, 255), rgb(255, 255, 255)}};
const Look kVerify{{rgb(59, 91, 219), rgb(91, 124, 250)},
                   {rgb(47, 75, 194), rgb(111, 140, 255)},
                   {rgb(255, 255, 255), rgb(255, 255, 255)}};
const Look kUnverify{{rgb(233, 236, 240), rgb(38, 44, 56)},
                     {rgb(211, 217, 226), rgb(44, 52, 67)},
                     {rgb(27, 33, 48), rgb(232, 235, 242)}};
const Look kPlain{
    {rgb(255, 255, 255), rgb(28, 33, 43)}, {rgb(230, 233, 238), rgb(35, 42, 54)}, kMuted};

AnyElement button(std::string_view id, std::string_view label, const Look& look, Window& window,
                  const WeakEntity<state::Desktop>& weak, view::ButtonAction action) {
  const ElementId element_id = ElementId::named(id);
  const Hsla hover = look.hover.resolve();
  Div b = div(element_id)
              .flex_shrink_0()
              .min_w(px(0))
              .max_w(relative(1))
              .padding_y(px(6))
              .padding_x(rem(0.75f))
              .rounded(px(6))
              .text_size(rem(0.875f))
              .font_weight(500)
              .cursor_pointer()
              .bg(look.bg)
              .text_color(look.text)
              .hover([hover](StyleRefiner& s) { s.bg(hover); })
              .role(Role::Button)
              .aria_label(label)
              .child(div().min_w(px(0)).child(div("button-label").child(std::string(label))));
  return view::three_way(std::move(b), element_id, window, weak, std::move(action));
}

AnyElement muted_text(std::string_view id, std::string text) {
  return div(ElementId::named(id)).text_size(rem(0.875f)).text_color(kMuted).child(text);
}

Div body_column() {
  return div().flex().flex_col().gap(rem(0.75f)).padding_x(rem(1.5f)).padding_bottom(rem(1.5f));
}

// The person's identity: its state with the one button that changes it, and "Check again".
AnyElement identity_panel(const state::Desktop& d, const client::client::ServerEntry& entry,
                          const state::ActionOrigin& origin, std::uint32_t session, Window& window,
                          const WeakEntity<state::Desktop>& weak) {
  Div panel =
      div("kt-panel")
          .flex()
          .flex_col()
          .gap(rem(0.5f))
          .padding(rem(0.75f))
          .border(px(1))
          .border_color(kPanelBorder)
          .rounded(px(8))
          .child(div("kt-heading").text_size(rem(0.875f)).font_weight(600).child("Identity"));
  const auto trust = d.server_trust.find(entry.id);
  const state::PeerIdentity* peer = nullptr;
  if (trust != d.server_trust.end()) {
    const auto found = trust->second.peer_identities.find(session);
    if (found != trust->second.peer_identities.end() && found->second.key) peer = &found->second;
  }
  auto recheck = button("kt-recheck", "Check again", kPlain, window, weak,
                        [origin, session](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                          identity::check_identity_again(s, origin, session, cx);
                        });
  if (peer == nullptr) {
    const bool checking =
        trust != d.server_trust.end() && trust->second.pending_contact_checks.contains(session);
    return std::move(panel)
        .child(muted_text("kt-status",
                          checking ? "Checking their identity\u2026" : "Not checked yet."))
        .child(div().flex().flex_row().flex_wrap().gap(rem(0.5f)).child(std::move(recheck)));
  }
  const identity::IdentityKey key = *peer->key;
  using State = state::ContactIdentity::State;
  State shown = State::Known;
  if (const auto contact = trust->second.contact_identities.find(key);
      contact != trust->second.contact_identities.end()) {
    shown = contact->second.state;
  }
  std::string title = "Not verified";
  std::string explanation = "Compare the safety number with them in person or on a call you trust.";
  ThemedColor colour = kMuted;
  if (shown == State::Verified) {
    title = "Verified";
    explanation.clear();
    colour = kGood;
  } else if (shown == State::Changed) {
    title = "Identity changed";
    explanation = "Their account has a different identity than when you first saw it.";
    colour = kCaution;
  }
  panel = std::move(panel).child(
      div("kt-status").text_size(rem(0.875f)).font_weight(500).text_color(colour).child(title));
  if (!explanation.empty()) {
    panel = std::move(panel).child(div("kt-explanation")
                                       .text_size(rem(0.75f))
                                       .text_color(kMuted)
                                       .child(std::move(explanation)));
  }
  Div buttons = div().flex().flex_row().flex_wrap().gap(rem(0.5f));
  auto carried = [origin, key](void (*run)(state::Desktop&, const state::ActionOrigin&,
                                           const identity::IdentityKey&,
                                           Context<state::Desktop>&)) -> view::ButtonAction {
    return [origin, key, run](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
      run(s, origin, key, cx);
    };
  };
  if (shown == State::Verified) {
    buttons =
        std::move(buttons).child(button("kt-unverify", "Remove verification", kUnverify, window,
                                        weak, carried(&identity::remove_verification)));
  } else if (shown == State::Changed) {
    buttons = std::move(buttons).child(button("kt-accept", "Accept new identity", kAccept, window,
                                              weak, carried(&identity::accept_new_identity)));
  } else {
    buttons = std::move(buttons).child(button("kt-verify", "Mark as verified", kVerify, window,
                                              weak, carried(&identity::mark_verified)));
  }
  return std::move(panel).child(std::move(buttons).child(std::move(recheck)));
}

AnyElement user_info_body(const state::Desktop& d, const client::client::ServerEntry& entry,
                          const state::ActionOrigin& origin, std::uint32_t session, Window& window,
                          const WeakEntity<state::Desktop>& weak) {
  const auto user = entry.users.find(session);
  Div body = body_column().child(
      div("profile-name")
          .text_size(rem(1.125f))
          .font_weight(600)
          .child(user != entry.users.end() ? user->second.name : std::string()));
  return std::move(body)
      .child(div().flex().flex_row().child(
          button("refresh-stats", "Refresh", kUnverify, window, weak,
                 [](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                   handlers::refresh_user_stats(s);
                   cx.notify();
                 })))
      .child(identity_panel(d, entry, origin, session, window, weak));
}

AnyElement alarm_body(std::size_t server_index, const std::string& alarm, Window& window,
                      const WeakEntity<state::Desktop>& weak) {
  return body_column()
      .child(div("kt-alarm-text").text_size(rem(0.875f)).child(alarm))
      .child(div().flex().flex_row().justify_end().child(
          button("kt-alarm-acknowledge", "I understand", kVerify, window, weak,
                 [server_index](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                   ::marvek::identity::acknowledge_identity_alarm(s, server_index, cx);
                 })));
}

AnyElement permissions_body(const state::AclEditor* editor) {
  Div body = body_column();
  if (editor != nullptr && editor->detached) {
    body = std::move(body).child(muted_text(
        "acl-detached",
        "The original connection or channel changed. Your draft is retained below for "
        "inspection, and cannot be saved to a replacement connection. Close it explicitly, then "
        "reopen permissions on the intended channel."));
  }
  return body;
}

struct Drawn {
  std::string title;
  AnyElement body;
  float width = 520;
};

std::optional<Drawn> dialog_parts(state::Desktop& d, Window& window,
                                  const WeakEntity<state::Desktop>& weak) {
  const state::Dialog& dialog = *d.dialog;
  const auto& servers = d.client.servers;
  if (const auto* info = std::get_if<state::dialog::UserInfo>(&dialog.kind)) {
    const auto row = state::origin_is_current(d, dialog.origin);
    if (!row || !servers[*row].users.contains(info->session)) return std::nullopt;
    return Drawn{"Profile",
                 user_info_body(d, servers[*row], dialog.origin, info->session, window, weak)};
  }
  if (const auto* alarm = std::get_if<state::dialog::IdentityAlarm>(&dialog.kind)) {
    if (alarm->server_index >= servers.size()) return std::nullopt;
    const auto& entry = servers[alarm->server_index];
    const auto trust = d.server_trust.find(entry.id);
    if (trust == d.server_trust.end() || !trust->second.alarm_reason) return std::nullopt;
    return Drawn{fmt::format("Your identity on {}", entry.name),
                 alarm_body(alarm->server_index, *trust->second.alarm_reason, window, weak)};
  }
  if (const auto* permissions = std::get_if<state::dialog::ChannelPermissions>(&dialog.kind)) {
    const auto row = state::origin_is_current(d, dialog.origin);
    const std::string label = row ? channel_label(servers[*row], permissions->channel)
                                  : fmt::format("channel {}", permissions->channel);
    return Drawn{fmt::format("{} \u00b7 {}", row ? "Permissions" : "Retained permissions", label),
                 permissions_body(permissions->editor.get()), 760};
  }
  // The other kinds carry no record of their own yet: the frame shows so that it can be closed.
  return Drawn{"Details", body_column(), 520};
}

}  // namespace

std::string channel_label(const client::client::ServerEntry& entry, std::uint32_t channel) {
  for (const auto& conversation : entry.conversations) {
    if (conversation.target.kind == client::client::ConversationTarget::Kind::Channel &&
        conversation.target.id == channel && !conversation.key.starts_with("direct:")) {
      return conversation.title;
    }
  }
  return fmt::format("channel {}", channel);
}

std::optional<AnyElement> render_dialog(state::Desktop& d, Window& window, App& app,
                                        const WeakEntity<state::Desktop>& weak) {
  if (!d.dialog) return std::nullopt;
  std::optional<Drawn> parts = dialog_parts(d, window, weak);
  if (!parts) return std::nullopt;
  const handlers::DrawnDialog drawn = handlers::capture_drawn_dialog(d);
  FrameSpec spec{view::kPanelKey, "Details", std::move(parts->title), parts->width,
                 drawn.editor.value_or(0)};
  // The prompt layer draws over the dialog in its own frame.
  spec.shared_scroll = !d.root_view.layers.prompt && !d.pending_prompt && !d.delete_prompt;
  return dialog_frame(d, window, app, weak, std::move(spec), std::move(parts->body),
                      [drawn](state::Desktop& s, Window&, Context<state::Desktop>& cx) {
                        handlers::close_frame(s, menus::open_surfaces(cx.app()),
                                              handlers::Frame::Panel, drawn, cx);
                      });
}

}  // namespace marvek::desktop::dialogs

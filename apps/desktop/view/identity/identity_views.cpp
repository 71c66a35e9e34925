/*
 * Builds two element trees from the current Desktop state: a warning about the account's own key,
 * and a panel on one user's identity. Both look up the server's trust record first and still draw
 * something when there is none. The panel then goes from session to key to contact record, and the
 * state found there picks the title, colour and buttons. Drawing changes nothing in the Desktop;
 * that is left to the button callbacks, which pass the Desktop they are given at click time to the
 * identity handlers.
 */
#include "view/identity/identity_views.hpp"

#include <string>
#include <utility>

#include "identity_handlers/identity.hpp"
#include "view/notices/buttons.hpp"
#include "view/settings/controls.hpp"

namespace marvek::identity {

namespace {

using namespace ui;
using desktop::state::Desktop;

const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kGood{rgb(19, 128, 79), rgb(60, 207, 142)};
const ThemedColor kCaution{rgb(143, 91, 0), rgb(240, 178, 50)};
const ThemedColor kDanger{rgb(198, 43, 52), rgb(242, 84, 91)};
const ThemedColor kBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kHint{rgb(93, 102, 120), rgb(148, 159, 178)};

using settings::ButtonLook;
const ThemedColor kWhite{rgb(255, 255, 255), rgb(255, 255, 255)};
// The looks are built from colours defined above them. Constants in one file are initialised in
// the order they are written, so keep the colours first.
const ButtonLook kDangerButton{kDanger, {rgb(168, 34, 42), rgb(255, 107, 114)}, kWhite};
const ButtonLook kVerifyButton{
    {rgb(59, 91, 219), rgb(91, 124, 250)}, {rgb(47, 75, 194), rgb(111, 140, 255)}, kWhite};
const ButtonLook kQuietButton{
    {rgb(255, 255, 255), rgb(28, 33, 43)}, {rgb(230, 233, 238), rgb(35, 42, 54)}, kMuted};

// Lets the views below give just an id, label, look and action. The {} fills the parameter between
// action and look with an empty value, as no button here needs it.
AnyElement button(std::string_view id, std::string_view label, const ButtonLook& look,
                  Window& window, const WeakEntity<Desktop>& weak,
                  desktop::view::ButtonAction action) {
  return settings::settings_button(ElementId::named(id), label, window, weak, std::move(action), {},
                                   look);
}

// The safety number four groups to a line. Groups are cut at each single space, so an odd
// spacing still shows every digit where it was.
Div safety_number_lines(std::string_view number, std::string_view font) {
  Div lines = div("kt-safety-lines").flex().flex_col().font_family(font).text_size(rem(1.125f));
  std::string line;
  std::size_t groups = 0;
  std::uint64_t index = 0;
  // One pass per group, left by the break after the last one. "1 2 3 4 5" gives the lines "1 2 3
  // 4" and "5". Two spaces in a row yield an empty group that still counts towards the four, and
  // an empty number gives a single empty line.
  for (std::size_t start = 0;;) {
    const std::size_t space = number.find(' ', start);
    if (groups > 0) line += ' ';
    // For the last group space is npos, so the length is far too large and substr cuts it to what
    // remains. A trailing space makes start equal the size, which substr accepts and answers with
    // an empty group.
    line += number.substr(start, space - start);
    const bool last = space == std::string_view::npos;
    if (++groups == 4 || last) {
      // The running index keeps the ids of the lines distinct.
      lines =
          std::move(lines).child(div(ElementId("kt-safety-line", index++)).child(std::move(line)));
      // The string was moved from just above, so its content is unspecified until cleared.
      line.clear();
      groups = 0;
    }
    if (last) break;
    start = space + 1;
  }
  return lines;
}

// Null means either an index past the server list or a server without a trust record; callers
// can't tell which. Otherwise the result points into d, so use it during the render and don't keep
// it in a callback.
const desktop::state::ServerTrust* trust_of(const Desktop& d, std::size_t server_index) {
  if (server_index >= d.client.servers.size()) return nullptr;
  const auto it = d.server_trust.find(d.client.servers[server_index].id);
  return it == d.server_trust.end() ? nullptr : &it->second;
}

}  // namespace

// Doesn't decide whether an alarm is due: called without one, it still draws the title, advice and
// button.
AnyElement render_identity_alarm(const Desktop& d, std::size_t server_index, Window& window,
                                 const WeakEntity<Desktop>& weak) {
  const desktop::state::ServerTrust* trust = trust_of(d, server_index);
  // Copied out of the record so it can be moved into the element. Without a record or a reason the
  // text is empty.
  std::string reason = trust && trust->alarm_reason ? *trust->alarm_reason : std::string();
  return div("kt-alarm")
      .flex()
      .flex_col()
      .gap(rem(0.75f))
      .padding_x(rem(1.5f))
      .padding_bottom(rem(1.5f))
      .child(div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(rem(0.5f))
                 .text_color(kDanger)
                 .font_weight(600)
                 .child(icon("alert").size(px(18)).tint(kDanger))
                 .child(div("kt-alarm-title").child("Check this before you continue")))
      .child(div("kt-alarm-reason")
                 .text_size(rem(0.875f))
                 .whitespace_normal()
                 .child(std::move(reason)))
      .child(div("kt-alarm-advice")
                 .text_size(rem(0.875f))
                 .text_color(kMuted)
                 .whitespace_normal()
                 .child("If you did not set up Marvek on another device for this account, the "
                        "server (or someone controlling it) is presenting another key as yours. "
                        "Tell your contacts on another channel, and contact the server's operator. "
                        "Revoking devices comes with device linking."))
      .child(div().flex().flex_row().gap(rem(0.5f)).child(
          button("kt-alarm-acknowledge", "I understand", kDangerButton, window, weak,
                 [server_index](Desktop& s, Window&, Cx& cx) {
                   acknowledge_identity_alarm(s, server_index, cx);
                 })));
}

// Has three outcomes: a fixed text for the user's own entry, a one-line status while no key is
// known, and the full panel once there is one. The first two return early.
AnyElement render_peer_identity(const Desktop& d, std::size_t server_index, std::uint32_t session,
                                bool is_self, const desktop::state::ActionOrigin& origin,
                                Window& window, const WeakEntity<Desktop>& weak) {
  Div panel =
      div("kt-panel")
          .flex()
          .flex_col()
          .gap(rem(0.5f))
          .padding(rem(0.75f))
          .border(px(1))
          .border_color(kBorder)
          .rounded(px(8))
          .child(div("kt-heading").text_size(rem(0.875f)).font_weight(600).child("Identity"));
  const desktop::state::ServerTrust* trust = trust_of(d, server_index);
  const auto muted_text = [](std::string_view id, std::string text) {
    return div(ElementId::named(id))
        .text_size(rem(0.875f))
        .text_color(kMuted)
        .whitespace_normal()
        .child(std::move(text));
  };
  const std::string code_font = d.settings.appearance.mono_font.value_or("monospace");
  // Comes before any use of trust, so the own entry looks the same whether or not the server has a
  // record.
  if (is_self) {
    // The trust records hold no own safety number yet.
    return std::move(panel)
        .child(muted_text("kt-own", "This is you. Others compare safety numbers with you."))
        .child(div("kt-own-fingerprint")
                   .text_size(rem(0.75f))
                   .font_family(code_font)
                   .child("Not created yet"));
  }
  const desktop::state::PeerIdentity* peer = nullptr;
  if (trust) {
    if (auto it = trust->peer_identities.find(session); it != trust->peer_identities.end()) {
      peer = &it->second;
    }
  }
  // Past this block both trust and the peer's key are known to exist, and the code below
  // dereferences them unchecked. Inside it the null test has to come first, because the pending
  // lookup reads trust.
  if (peer == nullptr || !peer->key) {
    std::string_view text = "Not checked yet.";
    if (trust == nullptr) {
      text = "This server does not publish identities (no key transparency).";
    } else if (trust->pending_contact_checks.contains(session)) {
      text = "Checking their identity…";
    }
    return std::move(panel).child(muted_text("kt-status", std::string(text)));
  }
  using State = desktop::state::ContactIdentity::State;
  State state = State::Unknown;
  const std::string* safety_number = nullptr;
  // Contacts are found by key, not by session: if the same key turns up under another session, it
  // leads to the same record and keeps its state. A key without a record stays Unknown.
  if (auto it = trust->contact_identities.find(*peer->key); it != trust->contact_identities.end()) {
    state = it->second.state;
    if (it->second.safety_number) safety_number = &*it->second.safety_number;
  }
  // These defaults are what Unknown shows. The explanation stays empty for Unknown and Verified,
  // and its block is then left out.
  std::string_view title = "Not checked yet";
  ThemedColor colour = kMuted;
  std::string_view glyph = "info";
  std::string_view explanation;
  if (state == State::Known) {
    title = "Not verified";
    explanation = "Compare the safety number with them in person or on a call you trust.";
  } else if (state == State::Verified) {
    title = "Verified";
    colour = kGood;
    glyph = "check";
  } else if (state == State::Changed) {
    title = "Identity changed";
    colour = kCaution;
    glyph = "alert";
    explanation = "Their account has a different identity than when you first saw it.";
  }
  // Zero basis and zero minimum width let the title fill the row beside the icon and shrink below
  // its text's natural width, rather than push the row wider.
  panel = std::move(panel).child(div("kt-status")
                                     .flex()
                                     .flex_row()
                                     .items_center()
                                     .gap(rem(0.5f))
                                     .text_size(rem(0.875f))
                                     .font_weight(500)
                                     .text_color(colour)
                                     .child(icon(glyph).size(px(16)).tint(colour))
                                     .child(div()
                                                .flex_grow(1)
                                                .flex_shrink(1)
                                                .flex_basis(relative(0))
                                                .min_w(px(0))
                                                .child(std::string(title))));
  if (!explanation.empty()) {
    panel = std::move(panel).child(div("kt-explanation")
                                       .text_size(rem(0.75f))
                                       .text_color(kMuted)
                                       .whitespace_normal()
                                       .child(std::string(explanation)));
  }
  // Depends on the record having a number, not on the state, so a changed identity can show one
  // too.
  if (safety_number != nullptr) {
    panel = std::move(panel)
                .child(div("kt-safety-label")
                           .text_size(rem(0.75f))
                           .text_color(kMuted)
                           .child("Safety number"))
                .child(safety_number_lines(*safety_number, code_font));
  }
  // The callbacks copy this instead of holding trust or peer, which point into d and may not
  // outlive the render. It carries the key along with the session, so the handlers learn which key
  // the panel was about.
  const Person person{origin, session, *peer->key};
  Div buttons = div("kt-buttons").flex().flex_row().flex_wrap().gap(rem(0.5f));
  // At most one of these buttons appears. Unknown gets none, and neither does Known without a
  // number.
  if (state == State::Verified) {
    buttons = std::move(buttons).child(button(
        "kt-unverify", "Remove verification", settings::kNeutralButton, window, weak,
        [person](Desktop& s, Window&, Cx& cx) { remove_identity_verification(s, person, cx); }));
  } else if (state == State::Changed) {
    buttons = std::move(buttons).child(
        button("kt-accept", "Accept new identity", kDangerButton, window, weak,
               [person](Desktop& s, Window&, Cx& cx) { accept_new_identity(s, person, cx); }));
  } else if (state == State::Known && safety_number != nullptr) {
    // Verifying means the user compared the number; without one there was nothing to compare.
    buttons = std::move(buttons).child(
        button("kt-verify", "Mark as verified", kVerifyButton, window, weak,
               [person](Desktop& s, Window&, Cx& cx) { mark_identity_verified(s, person, cx); }));
  }
  // Added in every state, so the row is never empty.
  buttons = std::move(buttons).child(
      button("kt-recheck", "Check again", kQuietButton, window, weak,
             [person](Desktop& s, Window&, Cx& cx) { recheck_identity(s, person, cx); }));
  panel = std::move(panel).child(std::move(buttons));
  // Tested a second time because the hint goes below the buttons, while the number itself sits
  // above them.
  if (safety_number != nullptr) {
    panel = std::move(panel).child(
        div("kt-hint")
            .text_size(rem(0.75f))
            .text_color(kHint)
            .whitespace_normal()
            .child("They see the same 60 digits. Compare them outside this server."));
  }
  return panel;
}

}  // namespace marvek::identity

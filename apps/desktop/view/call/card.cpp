/*
 * Works out what a call card may offer and draws it. Two entry points, one for a message row and
 * one for the notification stack, find the link and the place of the card and pass both to
 * call_card. That asks call_card_state for the header and the one action allowed, then builds the
 * elements. The buttons hold copies of the call's identity and a weak handle to the Desktop, since
 * they fire after the frame that drew them, and the handlers compare that identity with the
 * Desktop of the moment. Anything that changes which button appears belongs in call_card_state,
 * not in the drawing.
 */
#include "view/call/card.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <utility>

#include "calls/call_state.hpp"
#include "calls/selection.hpp"
#include "client/call/outgoing.hpp"
#include "state/desktop.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/call/handlers.hpp"
#include "view/call/window.hpp"
#include "view/elements/icon_button.hpp"
#include "view/steps/tooltips.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;
using Kind = CallCardLocation::Kind;

const ThemedColor kCardBg{rgb(0xF2, 0xF3, 0xF6), rgb(0x16, 0x1A, 0x22)};
const ThemedColor kCardBorder{rgb(0xC9, 0xCF, 0xD9), rgb(0x35, 0x3E, 0x4E)};
const ThemedColor kVideoIcon{rgb(0x3B, 0x5B, 0xDB), rgb(0x5B, 0x7C, 0xFA)};
const ThemedColor kCopyIcon{rgb(0x47, 0x50, 0x66), rgb(0x9A, 0xA4, 0xB7)};
const ThemedColor kCopyHover{rgb(0xD3, 0xD9, 0xE2), rgb(0x2C, 0x34, 0x43)};
const ThemedColor kJoinBg{rgb(0x3B, 0x5B, 0xDB), rgb(0x5B, 0x7C, 0xFA)};
const ThemedColor kJoinHover{rgb(0x2F, 0x4B, 0xC2), rgb(0x6F, 0x8C, 0xFF)};
const ThemedColor kEndBg{rgb(0xC6, 0x2B, 0x34), rgb(0xF2, 0x54, 0x5B)};
const ThemedColor kEndHover{rgb(0xA8, 0x22, 0x2A), rgb(0xFF, 0x6B, 0x72)};

using Action = std::function<void(Window&, App&)>;

// The button's action on a click and on Enter or Space with any modifiers; its focusable
// container runs it too, behind the modal gate.
Div with_action(Div button, const Action& action) {
  return std::move(button)
      .on_click([action](const ClickEvent&, Window& w, App& app) {
        // Without the stop, the same click would go on to the elements around the button, and the
        // container there carries the same action.
        w.stop_propagation();
        action(w, app);
      })
      .on_key_down([action](const KeyDownEvent& e, Window& w, App& app) {
        // Other keys leave here without being stopped, so Tab or a shortcut still reaches the
        // elements further out.
        if (e.keystroke.key != keys::kEnter && e.keystroke.key != keys::kSpace) return;
        action(w, app);
        w.stop_propagation();
      });
}

AnyElement focusable_container(Window& window, const ElementId& button_id, Div button,
                               const Action& action, const WeakEntity<state::Desktop>& weak) {
  // The container needs an id of its own beside the button's: "call-join" with number 4 gives
  // "call-join-focus" with number 4. The number is kept so that the cards of two messages do not
  // share one focus state.
  const ElementId container_id(std::string(button_id.name()) + "-focus",
                               button_id.number().value_or(0));
  // Taken from the same id that the focusable below gets, so the gate is asked about the handle of
  // this very container.
  const FocusHandle focus = kit::focus_state(window, container_id);
  return kit::focusable(window, container_id,
                        [action, weak, focus](const ActivateEvent&, Window& w, App& app) {
                          // Stays false when the Desktop is gone and the update does not run, so
                          // the action is dropped then.
                          bool allowed = false;
                          (void)weak.update(app, [&](state::Desktop& d, Context<state::Desktop>&) {
                            allowed = modal_gate_allows(d, w, focus);
                          });
                          // Run after the update has returned, because the End and Join actions
                          // open an update of the same Desktop themselves.
                          if (allowed) action(w, app);
                        })
      .flex_shrink_0()
      .min_w(px(0))
      .max_w(full())
      .rounded(px(6))
      .child(with_action(std::move(button), action));
}

AnyElement action_button(Window& window, const ElementId& id, std::string_view label,
                         const ThemedColor& bg, const ThemedColor& hover, const Action& action,
                         const WeakEntity<state::Desktop>& weak) {
  // The zero minimum width, the full maximum width and the wrapping label let a long text break
  // into lines in a narrow card instead of pushing past its edge. The hover colour is resolved
  // when the hover style is applied.
  Div button =
      div(id)
          .cursor_pointer()
          .flex_shrink_0()
          .min_w(px(0))
          .max_w(full())
          .padding_y(px(6))
          .padding_x(rem(0.75))
          .rounded(px(6))
          .bg(bg)
          .hover([hover](StyleRefiner& s) { s.bg(hover.resolve()); })
          .text_size(rem(0.875))
          .font_weight(500)
          .text_color(white())
          .role(Role::Button)
          .aria_label(label)
          .child(div("button-label").min_w(px(0)).whitespace_normal().child(std::string(label)));
  return focusable_container(window, id, std::move(button), action, weak);
}

}  // namespace

// A location outside the messages has index 0 by default, which would clash with the first
// message's card in the same window. The largest 64-bit value keeps the two apart: message 4 gives
// 4, the stack's card gives 2^64 - 1.
std::uint64_t call_card_index(const CallCardLocation& location) {
  return location.kind == Kind::Message ? location.index
                                        : std::numeric_limits<std::uint64_t>::max();
}

// Decides in a fixed order: ended, live, joined, and then the action. Each step relies on the ones
// before it, so they can't be swapped freely. The server index is used unchecked.
CallCardState call_card_state(const state::Desktop& d, std::size_t server_index,
                              const calls::ConversationTarget& target,
                              const CallCardLocation& location, std::string_view author_label,
                              const stream::link::CallLink& link) {
  CallCardState st;
  // Written anew from the parsed link, not taken from the posted text. The comparisons below are
  // between strings, so the links they are held against must have this same form.
  st.link_text = stream::link::call_link(link);
  const client::client::ServerEntry& server = d.client.servers[server_index];
  // The generation is part of the identity, so a call joined in generation 3 no longer matches
  // once the server counts 4.
  const calls::CallIdentity identity{server.id, server.generation, target, st.link_text};

  // The message itself is passed along, because the same link can be posted twice and just one of
  // the posts may have ended. Cards outside the messages are not checked for an ended call here.
  if (location.kind == Kind::Message && location.message) {
    st.ended = client::call::call_has_ended(d.client, server_index, target, st.link_text,
                                            *location.message);
  }
  st.header =
      fmt::format("{} · {} · {}", st.ended ? "Call ended" : "Video call", author_label, link.host);
  // Leaves before live and joined are looked at, so an ended call has no action even while the
  // desk still names it as current.
  if (st.ended) return st;

  // The location already names the user and the call, so it counts as live without a look at the
  // list; the caller answers for that.
  if (location.kind == Kind::UserCall) {
    st.live = true;
    st.live_call = calls::LiveCall{st.link_text, location.user.call_id, location.user.session};
  } else if (location.kind == Kind::Message && location.message) {
    for (const calls::LiveCall& call : calls::live_calls(d.client, server_index, target)) {
      // The link alone is not enough. If the call was announced by message 900, a second post of
      // the same link as message 901 matches the link but not the id, and stays without a Join
      // button.
      if (call.link == st.link_text && calls::announced_by(call, location.message->message_id)) {
        st.live = true;
        st.live_call = call;
        break;
      }
    }
  }

  const calls::CallDesk* desk = calls::find_call_desk(d);
  // Tells which cards can stand for the own call: the conversation's card and an own message.
  // Another user's message with the same link is never shown as joined, so it can't offer End.
  const bool may_join =
      location.kind == Kind::Conversation ||
      (location.kind == Kind::Message && location.message && location.message->own);
  // The desk must have a controller as well as a current call with the same identity; with either
  // missing the card does not offer End.
  st.joined = may_join && desk && desk->current && desk->controller && *desk->current == identity;

  // A running native call settles the matter for each card, its own or not: the answer is Controls
  // or None, and the return keeps End and Join from being reached while it runs.
  if (desk && desk->call) {
    const calls::NativeCall& call = *desk->call;
    bool controls =
        (st.live || st.joined) && call.minimized && call.media_session && call.identity == identity;
    // A call joined from a user belongs to the card of that session and call id. With the native
    // call at session 8, id 900, a card for session 7, id 900 gets no controls, though link and
    // conversation are equal.
    if (controls && call.user) {
      controls = st.live && st.live_call && st.live_call->session == call.user->session &&
                 st.live_call->call_id == call.user->call_id;
    } else if (controls) {
      // A native call with no user is the conversation's own, so a card that is live through some
      // user's call must not show its controls.
      controls = !st.live;
    }
    st.action = controls ? CallCardAction::Controls : CallCardAction::None;
    return st;
  }
  // Joined is asked first, so an own message that is both joined and live offers End, not Join. A
  // conversation card is never live and so ends with End or with nothing.
  if (st.joined) {
    st.action = CallCardAction::End;
  } else if (st.live) {
    // The host comes out of a link that somebody else may have posted, so Join appears just for a
    // host that the settings count as a stream service. For other hosts the card still shows the
    // title and the copy button.
    const std::optional<std::string_view> host = calls::call_link_host(st.link_text);
    if (host && calls::is_stream_service_host(d.settings, *host)) st.action = CallCardAction::Join;
  }
  return st;
}

AnyElement call_card(const state::Desktop& d, std::size_t server_index,
                     const calls::ConversationTarget& target, const CallCardLocation& location,
                     std::string_view author_label, const stream::link::CallLink& link,
                     Window& window, const WeakEntity<state::Desktop>& weak) {
  const CallCardState st = call_card_state(d, server_index, target, location, author_label, link);
  const std::uint64_t index = call_card_index(location);
  const client::client::ServerEntry& server = d.client.servers[server_index];
  // Built by value from this frame's server, and copied into the buttons below, as the references
  // to the Desktop do not outlive the frame.
  const calls::CallIdentity identity{server.id, server.generation, target, st.link_text};

  // Copies the rewritten link, without the "Call: " that stands before it in the message.
  const Action copy = [text = st.link_text](Window& w, App& app) {
    copy_call_link(app, text);
    (void)w;
  };
  Div copy_button = icon_button_box(ElementId("call-copy-link", index), "copy", "Copy link",
                                    IconButtonLook{.tint = kCopyIcon, .hover = kCopyHover});

  // The title has a zero basis and a zero minimum width, so it is the part that shrinks and is cut
  // off, while the icon and the copy button keep their size. The tooltip carries the whole header.
  auto header = div("call-card-header")
                    .w_full()
                    .min_w(px(0))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(rem(0.5))
                    .child(div().flex_shrink_0().child(icon("video").size(px(18)).tint(kVideoIcon)))
                    .child(div(ElementId("call-title", index))
                               .flex_1()
                               .flex_basis(px(0))
                               .min_w(px(0))
                               .min_h(px(0))
                               .truncate()
                               .tooltip(tooltips::text_tip(st.header))
                               .child(st.header))
                    .child(focusable_container(window, ElementId("call-copy-link", index),
                                               std::move(copy_button), copy, weak));

  auto card = div(ElementId("call-card", index))
                  .w_full()
                  .min_w(px(0))
                  .max_w(px(480))
                  .padding(rem(0.5))
                  .rounded(px(8))
                  .bg(kCardBg)
                  .border(px(1))
                  .border_color(kCardBorder)
                  .text_size(rem(0.875))
                  .flex()
                  .flex_col()
                  .gap(rem(0.25))
                  .aria_label(st.header)
                  .child(std::move(header));
  // Returning here leaves out the actions row altogether; an empty one would still add the
  // column's gap below the header.
  if (st.action == CallCardAction::None) return card;

  auto row = div(ElementId("call-actions", index))
                 .w_full()
                 .min_w(px(0))
                 .flex()
                 .flex_row()
                 .flex_wrap()
                 .items_start()
                 .gap(rem(0.5));
  switch (st.action) {
    case CallCardAction::Controls: {
      const calls::CallDesk* desk = calls::find_call_desk(d);
      // Controls is chosen just when the desk has a call, and nothing changes between that choice
      // and this line; the test guards the pointers should the choice ever be made otherwise.
      if (desk && desk->call) row.child(render_call_controls(d, *desk->call, weak));
      break;
    }
    case CallCardAction::End: {
      // The identity is held by value, so a click on a card drawn for an earlier call can't end
      // the one that has since taken its place.
      const Action end = [weak, identity](Window& w, App& app) {
        (void)weak.update(app, [&identity](state::Desktop& s, Context<state::Desktop>& cx) {
          end_card_call(s, identity, cx);
        });
        w.refresh();
      };
      row.child(action_button(window, ElementId("call-end", index), "End call", kEndBg, kEndHover,
                              end, weak));
      break;
    }
    case CallCardAction::Join: {
      std::optional<calls::UserCall> user;
      // Live and live_call are set together, so a Join button has a user to pass on, such as
      // session 7 with call id 900.
      if (st.live_call) user = calls::UserCall{st.live_call->session, st.live_call->call_id};
      // The outer function keeps copies because it runs on a later click. The inner one may take
      // references, since the update runs it before it returns.
      const Action join = [weak, identity, user](Window& w, App& app) {
        (void)weak.update(app, [&](state::Desktop& s, Context<state::Desktop>& cx) {
          join_card_call(s, identity, user, cx);
        });
        w.refresh();
      };
      row.child(action_button(window, ElementId("call-join", index), "Join video call", kJoinBg,
                              kJoinHover, join, weak));
      break;
    }
    // Already handled by the early return above; it stands here so that the switch names each
    // value of the enum.
    case CallCardAction::None:
      break;
  }
  return card.child(std::move(row));
}

// The indices are checked from the outside in, server, conversation, then message, each before it
// is used. An index past the end gives no card, and so does a row that announces no link.
std::optional<AnyElement> message_call_card(const state::Desktop& d, std::size_t server_index,
                                            std::size_t conversation, std::size_t message,
                                            std::string_view author_label, Window& window,
                                            const WeakEntity<state::Desktop>& weak) {
  if (server_index >= d.client.servers.size()) return std::nullopt;
  const client::client::ServerEntry& server = d.client.servers[server_index];
  if (conversation >= server.conversations.size()) return std::nullopt;
  const client::client::ConversationRecord& record = server.conversations[conversation];
  if (message >= record.rows.size()) return std::nullopt;
  const client::client::MessageRow& row = record.rows[message];
  const std::optional<stream::link::CallLink> link = calls::announced_link(row);
  if (!link) return std::nullopt;
  // The row's place in the list becomes the number of the element ids, and the location keeps a
  // pointer to the row, which has to stay in place until call_card returns.
  return call_card(d, server_index, record.target, CallCardLocation::in_message(row, message),
                   row.own ? std::string_view("You") : author_label, *link, window, weak);
}

std::optional<AnyElement> stack_call_card_element(const state::Desktop& d, std::size_t server_index,
                                                  std::size_t conversation, Window& window,
                                                  const WeakEntity<state::Desktop>& weak) {
  const std::optional<calls::StackCallCard> card =
      calls::stack_call_card(d, server_index, conversation);
  if (!card) return std::nullopt;
  // Indexed without a check of its own: it rests on a card having been found for these same
  // indices just before.
  const calls::ConversationTarget target =
      d.client.servers[server_index].conversations[conversation].target;
  // A call with a known user becomes a live location, which can offer Join. Everything else
  // becomes the conversation location, which can offer End or Controls but never Join.
  const CallCardLocation location =
      card->kind == calls::StackCallCard::Kind::Other && card->call
          ? CallCardLocation::user_call(card->call->session, card->call->call_id)
          : CallCardLocation::conversation();
  return call_card(d, server_index, target, location, card->caller, card->link, window, weak);
}

}  // namespace marvek::desktop::view

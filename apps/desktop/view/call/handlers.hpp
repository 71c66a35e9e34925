#pragma once

// What the call card's buttons do (copy the link, end the call, join it), the modal gate of
// their focusable containers, and the composer's attachment and link-preview buttons, which act
// on Desktop state only. Each re-checks what it captured and does nothing when it is stale.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "calls/identity.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::view {

// Writes the link text to the clipboard as one plain-text entry.
void copy_call_link(ui::App& app, std::string_view link);

// Ends the current call when the card shows it: fires the stage's stop signal, runs the
// model's end of the own call, drops the native call and the current call. The controller stays
// for the calls that follow.
void end_card_call(state::Desktop& desktop, const calls::CallIdentity& card,
                   ui::Context<state::Desktop>& cx);

// Joins the card's call in meeting mode when its server is still on the same connection and
// the link parses without a page secret.
void join_card_call(state::Desktop& desktop, const calls::CallIdentity& card,
                    std::optional<calls::UserCall> user, ui::Context<state::Desktop>& cx);

// The header's call buttons (media 0 camera, 1 screen, 2 meeting): with no call running and a
// stream service that serves calls, draws fresh link secrets, registers the own call with the
// client model, joins it and then asks the model for the call's chat message. A bad host, a
// failed random source, the model's refusal or a join the controller does not take (the own
// call is then ended again) becomes the server's status line ("No call: …" or the model's
// sentence).
void open_call_link(state::Desktop& desktop, std::size_t row,
                    const calls::ConversationTarget& target, std::uint8_t media,
                    ui::Context<state::Desktop>& cx,
                    const std::function<bool(std::span<std::uint8_t>)>& random = {});

// Whether a focusable container's activation may act: at once without a modal layer; under
// one only when `focus` is the topmost modal frame's focus or lies inside it.
bool modal_gate_allows(state::Desktop& desktop, const ui::Window& window,
                       const ui::FocusHandle& focus);

// Removes every attachment with the id from every conversation's list; a list left empty
// goes. Whether anything was removed.
template <class Key, class List>
bool remove_attachment(std::map<Key, List>& lists, std::uint64_t attachment) {
  bool removed = false;
  for (auto it = lists.begin(); it != lists.end();) {
    removed |= std::erase_if(it->second, [&](const auto& a) { return a.id == attachment; }) > 0;
    it = it->second.empty() ? lists.erase(it) : std::next(it);
  }
  return removed;
}

}  // namespace marvek::desktop::view

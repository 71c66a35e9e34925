#pragma once

// Keyboard focus on the links of the focused message in the timeline: a message's links in
// reading order, the current link focus, and moving it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/desktop.hpp"
#include "view/message/message_state.hpp"

namespace marvek::desktop::view {

struct DocumentLink {
  std::string target;
  std::uint64_t block = 0;
  std::uint64_t span = 0;  // the link's index within its block
  friend bool operator==(const DocumentLink&, const DocumentLink&) = default;
};

// The links of a laid-out body, in reading order; a link cut into spans by the styles inside it
// is listed once, by its first span.
std::vector<DocumentLink> document_links(const PreparedDocument& document);

// The links of the message's rendered document (an empty one when it was never rendered), in
// reading order. `kind` is the message's content kind.
std::vector<DocumentLink> message_links(const state::Desktop& desktop, std::uint8_t kind,
                                        std::uint64_t message_id);

// The link focus, only while it belongs to the focused message, which still exists in the
// selected conversation.
std::optional<LinkCursor> current_link_focus(const state::Desktop& desktop);

// Clears the link focus (hiding the drawn focused link of that message), then focuses the
// requested link of the focused message when it exists; a missing message or an index past its
// links leaves nothing focused.
void focus_link(state::Desktop& desktop, const std::optional<LinkCursor>& request);

}  // namespace marvek::desktop::view

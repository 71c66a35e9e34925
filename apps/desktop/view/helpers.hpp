#pragma once

// Small helpers the views share: the list autoscroll while something is dragged near an edge,
// the cached avatar picture of a user, and the plain text of a rendered message.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ipc/records/content.hpp"
#include "session/connection/tables.hpp"
#include "state/desktop.hpp"
#include "ui/geometry.hpp"
#include "ui/scroll.hpp"

namespace marvek::desktop::view {

inline constexpr float kAutoscrollZone = 28.0f;     // px from the top or bottom edge
inline constexpr float kAutoscrollSpeed = 280.0f;   // px per second at the very edge
inline constexpr float kAutoscrollMaxStep = 0.05f;  // s: a longer pause moves no further

// Scrolls the list of `handle` (its last frame's bounds and overflow) while the pointer lies
// in the zone at its top or bottom edge, faster nearer the edge; `dt` is the time since the
// last step in seconds. Returns whether the list moved.
bool edge_autoscroll(const ui::ScrollHandle& handle, ui::Point pointer, float dt);
inline bool drag_autoscroll(const ui::ScrollHandle& handle, ui::Point pointer, float dt) {
  return edge_autoscroll(handle, pointer, dt);
}

using ServerExtrasMap = std::map<std::string, state::ServerExtras, std::less<>>;

// The user's decoded picture kept for the server, by the user's avatar hash.
std::shared_ptr<const ui::Image> cached_avatar(
    const ServerExtrasMap& extras, std::string_view server_key,
    const std::optional<session::connection::UserRecord>& user);
inline std::shared_ptr<const ui::Image> find_server_member(
    const ServerExtrasMap& extras, std::string_view server_key,
    const std::optional<session::connection::UserRecord>& user) {
  return cached_avatar(extras, server_key, user);
}

// The document as plain text: one piece per text, code and math block, separated by line
// feeds, with the extra lines of the breaks between them.
std::string document_plain_text(std::span<const ipc::records::Block> blocks);
inline std::string timeline_entry_text(std::span<const ipc::records::Block> blocks) {
  return document_plain_text(blocks);
}

}  // namespace marvek::desktop::view

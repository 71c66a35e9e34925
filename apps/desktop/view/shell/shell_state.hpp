#pragma once

// What the shell's views keep in the Desktop between frames: the sidebar's keyboard position
// and the context menu a row or button asked for. Listeners name a server by its key and
// connection generation, never by its index alone, and resolve it again when they run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client/model.hpp"
#include "ui/geometry.hpp"

namespace marvek::desktop::view {

// A server as a listener saw it when its frame was drawn.
struct ServerRef {
  std::string key;
  std::uint64_t generation = 0;
  friend bool operator==(const ServerRef&, const ServerRef&) = default;
};
ServerRef server_ref(const client::client::ServerEntry& entry);
// The server's row while it is still there on the same connection.
std::optional<std::size_t> resolve_server(const client::client::Client& client,
                                          const ServerRef& ref);

// The sidebar row holding the keyboard focus: kind 0 a channel row (conversation id), 1 a user
// row (session).
struct SidebarFocus {
  std::size_t server_index = 0;
  std::uint8_t kind = 0;
  std::int64_t id = 0;
  friend bool operator==(const SidebarFocus&, const SidebarFocus&) = default;
};

// A context menu asked for at a point: target kind 2 a user, 3 a channel, 4 a server.
struct TargetMenuRequest {
  std::uint8_t kind = 0;
  std::string server_key;
  std::int64_t id = 0;
  ui::Point position;
  // Kind 2: the user's record as the opener found it, which the menu keeps acting for (shared:
  // the menu's rows are rebuilt every frame).
  std::shared_ptr<const client::client::UserRecord> user{};
  friend bool operator==(const TargetMenuRequest&, const TargetMenuRequest&) = default;
};

// Where the sidebar's marked rows and its list area were laid out in the last frame (window
// px), for the unread badges of the next one.
struct MarkedRowLayout {
  struct Row {
    std::uint64_t position = 0;
    float top = 0;
    float bottom = 0;
  };
  std::vector<Row> rows;
  float top = 0;
  float bottom = 0;
};

// The first channel or user row the sidebar's tree showed in the last frame, and where: rows
// that come or go above it move the list by as much, so that what the user reads stays put.
struct SidebarAnchor {
  std::string server;
  std::uint8_t kind = 0;  // 0 a channel row (conversation id), 1 a user row (session)
  std::int64_t id = 0;
  float top = 0;     // the row's top within the tree's rows
  float offset = 0;  // the list's offset it was found at
};

struct ShellState {
  std::optional<SidebarFocus> sidebar_focus;
  std::optional<TargetMenuRequest> target_menu;
  std::shared_ptr<MarkedRowLayout> sidebar_layout = std::make_shared<MarkedRowLayout>();
  std::shared_ptr<std::optional<SidebarAnchor>> sidebar_anchor =
      std::make_shared<std::optional<SidebarAnchor>>();
};

}  // namespace marvek::desktop::view

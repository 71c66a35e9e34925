#pragma once

// What the channel sidebar works out for one frame before it builds elements: the list
// position of every row, the unread marks rolled up onto the visible rows, the own-channel
// marker, the heading's short status, the listener indent and the voice card's title.
// Pure functions of one server entry; nothing is kept between frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "client/client/voice_limits.hpp"
#include "client/tree/tree.hpp"
#include "selection/records.hpp"
#include "voice/target_state.hpp"

namespace marvek::desktop::view {

// One of the user's voice connections as the root view hands it to the shell.
struct VoiceRoute {
  voice::VoiceTarget target;
  std::string label;        // the route's name in its row: "{server} #{channel}" or the server's
  std::string server_name;  // the server's display name
  std::optional<std::string> audio_issue;  // the title of the route's first microphone warning
  std::optional<client::client::VoiceQualityLimits> bitrate;  // connected servers only
  std::uint8_t status = 0;  // audio status code 0..19
};

// The fixed label of an audio status code; "" past 19.
std::string_view audio_status_label(std::uint8_t code);

// Whether the conversation is a direct one (not a channel's).
bool is_direct(const client::client::ConversationRecord& record);

// The channel the own user is in, for the rows' own-channel mark; none on "e2ee/1" servers.
std::optional<std::uint32_t> own_channel_marker(const client::client::ServerEntry& entry);

// The heading's short status: "Connected · N ms" with the UDP ping, else the TCP ping, once
// the transport is known; otherwise the full status sentence.
std::string short_connection_status(const client::client::ServerEntry& entry);

// The left padding of a listener row: 50 px plus 14 px per level past the first, at most 10.
float listener_indent(std::uint32_t depth);

// The sorted unread marks of the sidebar list. Positions: 0 the channels heading, 1..n the tree
// rows, then (with direct conversations) the spacer, the direct heading and the direct rows
// from n + 3. A conversation whose row is hidden counts on its nearest visible ancestor; one
// whose parent chain ends, is unknown or loops is not counted. Counts saturate.
std::vector<unread::UnreadMark> sidebar_unread_marks(
    const client::client::ServerEntry& entry, const std::vector<client::tree::TreeRow>& rows);

// The mark at a position in sorted marks, or null.
const unread::UnreadMark* mark_at(const std::vector<unread::UnreadMark>& marks,
                                  std::uint64_t position);

// The voice card: its title and whether it counts as connected, or none without a route
// outside codes 6 and 7.
struct VoiceCardSummary {
  std::string title;
  bool connected = false;
  std::string label;                // "name: status" per route, joined with " · "
  std::vector<std::size_t> routes;  // indices of the shown routes
};
std::optional<VoiceCardSummary> voice_card_summary(const std::vector<VoiceRoute>& routes);

}  // namespace marvek::desktop::view

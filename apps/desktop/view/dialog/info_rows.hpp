#pragma once

// The label and value rows of the profile and connection-information dialogs: which rows a
// user or a server connection shows, in order, each with the number its element ids carry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"
#include "client/client/voice_limits.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::dialogs {

struct InfoRow {
  std::size_t number = 0;  // in "row-label" and "row-value"
  std::string_view label;
  std::string value;
  friend bool operator==(const InfoRow&, const InfoRow&) = default;
};

// The numbers of a dotted version, skipping pieces that are no unsigned 32-bit number, are at
// least 1, 2, 4.
bool supports_opus_version(std::string_view version);
std::string protocol_label(std::string_view version);
std::string none_text();

// The rows of the user `session` of `entry` (which holds it): who they are, then their
// connection's statistics once the server answered ("Loading…" until then).
std::vector<InfoRow> user_info_rows(const client::client::ServerEntry& entry, std::uint32_t session,
                                    const session::settings::ClientSettings& settings);

// The rows of the server at `row`: address, status, certificate, encryption; the transport,
// pings and received voice packets once the connection reported them; the limits once the
// server sent them; the voice bitrate on a connected server without end-to-end voice.
std::vector<InfoRow> connection_rows(const std::vector<client::client::ServerEntry>& servers,
                                     std::size_t row, std::uint32_t voice_bitrate);

// A row as drawn: the label 150 px wide in the muted colour, the value wrapping in the rest.
ui::AnyElement info_row(const InfoRow& row);

}  // namespace marvek::desktop::dialogs

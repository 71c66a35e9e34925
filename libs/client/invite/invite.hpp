#pragma once

// Invite links: a voice-server address or a share link the user opened. The link's security
// demand is recorded, the saved server it names is found or added, and that server connects
// with the link's channel path and share token.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "client/client/model.hpp"
#include "core/connect.hpp"

namespace marvek::client::link {

// The row of the server connected, none when the link names no saved server and carries no
// user name (nothing is added), or an error text. The policy file lives in the data folder.
Result<std::optional<std::size_t>, std::string> open_invite_link(
    client::Client& client, const core::connect::ConnectTarget& target, bool self_deaf,
    const std::filesystem::path& data_folder);

}  // namespace marvek::client::link

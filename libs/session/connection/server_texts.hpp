#pragma once

// The shaping of texts the server sends or is sent: names, versions, denials, descriptions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "session/proto/messages.hpp"

namespace marvek::session::connection {

std::string server_name_or_default(const std::optional<std::string>& name);

// "release os", trimmed and cut to 256 bytes; none without a release.
std::optional<std::string> server_software_text(const proto::Version& version);
// "major.minor.patch" from the newer version field when present, else the older one.
std::optional<std::string> server_version_text(const proto::Version& version);
// The server's own reason when it gives one, else the text of the denial's type.
std::string permission_denied_text(const proto::PermissionDenied& denied);

inline constexpr std::size_t kMaxDescriptionBytes = 262'144;
// A channel description as it is sent: HTML when the server allows it, cut to 262,144 bytes at
// a character boundary.
std::optional<std::string> prepare_description(const std::optional<std::string>& text,
                                               bool allow_html);

}  // namespace marvek::session::connection

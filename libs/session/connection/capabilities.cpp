#include "session/connection/capabilities.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace marvek::session::connection {

namespace {

struct TokenTypes {
  std::string_view token;
  std::initializer_list<std::uint16_t> types;
  bool known = true;
};

// "knock/1" is not a capability this client knows: the connection's list never holds it, and
// its requests never pass even when a list does.
const TokenTypes kRequestCapabilities[] = {
    {"history/1", {0x4E01, 0x4E04, 0x4E0A, 0x4E0B, 0x4E0C, 0x4E0E, 0x4E10, 0x4E12}},
    {"subscribe/1", {0x4E06, 0x4E08}},
    {"typing/1", {0x4E0D}},
    {"kt/1", {0x4E14, 0x4E16, 0x4E18, 0x4E1A, 0x4E1C, 0x4E1E}},
    {"mls/1", {0x4E20, 0x4E22, 0x4E24, 0x4E26, 0x4E28, 0x4E2A, 0x4E2B, 0x4E2E}},
    {"share/1", {0x4E90, 0x4E92, 0x4E93}},
    {"privacy/1", {0x4E36}},
    {"knock/1", {0x4E60, 0x4E63, 0x4E65}, false},
};

bool holds(const std::optional<CapabilityList>& capabilities, std::string_view token) {
  return capabilities &&
         std::find(capabilities->begin(), capabilities->end(), token) != capabilities->end();
}

}  // namespace

std::optional<std::string_view> required_capability(std::uint16_t frame_type) noexcept {
  for (const TokenTypes& entry : kRequestCapabilities) {
    if (std::find(entry.types.begin(), entry.types.end(), frame_type) != entry.types.end()) {
      return entry.token;
    }
  }
  return std::nullopt;
}

bool request_supported(const std::optional<CapabilityList>& capabilities,
                       std::uint16_t frame_type) {
  for (const TokenTypes& entry : kRequestCapabilities) {
    if (std::find(entry.types.begin(), entry.types.end(), frame_type) != entry.types.end()) {
      return entry.known && holds(capabilities, entry.token);
    }
  }
  return false;
}

bool has_e2ee_capability(const std::optional<CapabilityList>& capabilities) {
  return holds(capabilities, "e2ee/1");
}

bool has_hidden_channels_capability(const std::optional<CapabilityList>& capabilities) {
  return holds(capabilities, "hidden-channels/1");
}

}  // namespace marvek::session::connection

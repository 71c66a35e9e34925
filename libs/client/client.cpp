/*
 * Builds two small strings for the client model.
 */
#include "client/client.hpp"

#include "core/text.hpp"

namespace marvek::client::client {

// A suffix that is present but empty still adds the space; without one the text is unchanged.
std::string join_with_space(std::string_view text, const std::optional<std::string>& suffix) {
  std::string out(text);
  if (suffix) {
    out += ' ';
    out += *suffix;
  }
  return out;
}

std::string conversation_key(const std::array<std::uint8_t, 16>& conversation_id) {
  return "conversation:" + core::text::hex_text(conversation_id);
}

}  // namespace marvek::client::client

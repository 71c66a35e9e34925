#include "core/rendezvous.hpp"

namespace marvek::core::transfer {

bool is_valid_rendezvous_url(std::string_view text) noexcept {
  if (text.size() < 5 || text.size() > 256) return false;
  if (!text.starts_with("ws://") && !text.starts_with("wss://")) return false;
  constexpr std::string_view kPunctuation = "!#$%&()*+,-./:;=?@[]_~";
  for (const char c : text) {
    // Plain ranges, unlike isalnum, ignore the locale.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kPunctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace marvek::core::transfer

#include "core/ids.hpp"

#include <fmt/format.h>

#include "core/hex.hpp"
#include "core/sha256.hpp"

namespace marvek::core::ids {

std::string server_id(std::string_view host, std::uint16_t port) {
  // The terminating zero byte of the label is part of the hashed input.
  using namespace std::string_view_literals;
  std::string input("marvek.history.webpki.v1\0"sv);
  input += ascii_lowercase(host);
  input += fmt::format(":{}", port);
  return to_hex(sha256(input));
}

std::string server_key(const servers::ServerBookmark& bookmark, std::string_view certificate) {
  if (!bookmark.certificate_sha256) return server_id(bookmark.host, bookmark.port);
  return to_hex(sha256(fmt::format("{}:{}:{}", bookmark.host, bookmark.port, certificate)));
}

}  // namespace marvek::core::ids

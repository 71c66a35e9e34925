#include "core/servers.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/random.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/hex.hpp"

namespace marvek::core::servers {

std::string ServerEntryError::message() const {
  switch (kind_) {
    case Kind::Address:
      return "Enter a hostname or IP address and a port from 1 to 65535.";
    case Kind::Username:
      return "Enter a username of at most 128 bytes without control characters.";
    case Kind::Name:
      return "The server name must be at most 128 bytes without control characters.";
  }
  return {};
}

std::string ServerEntryError::debug() const {
  switch (kind_) {
    case Kind::Address:
      return "ServerEntryError(Address)";
    case Kind::Username:
      return "ServerEntryError(Username)";
    case Kind::Name:
      return "ServerEntryError(Name)";
  }
  return {};
}

namespace {

// Every character is UTF-8 and none is a control character; with `no_space`, none is white space
// or one of '/', '@', '\'.
bool clean(std::string_view text, bool no_space) {
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (!d.valid || unicode::is_control(d.scalar)) return false;
    if (no_space && (unicode::is_white_space(d.scalar) || d.scalar == '/' || d.scalar == '@' ||
                     d.scalar == '\\')) {
      return false;
    }
    i += d.size;
  }
  return true;
}

}  // namespace

std::string random_uuid_v4() { return uuid_text(random_uuid_v4_or_abort()); }

namespace {

constexpr std::size_t kMaxNameBytes = 128;

// The host without surrounding white space and brackets.
std::string_view bare_host(std::string_view host) {
  std::string_view bare = unicode::trim_white_space(host);
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  return bare;
}

}  // namespace

Result<void, ServerEntryError> check_server_entry(std::string_view display_name,
                                                  std::string_view host, std::uint16_t port,
                                                  std::string_view username) {
  const std::string_view bare = bare_host(host);
  if (bare.empty() || bare.size() > 253 || !clean(bare, true)) {
    return fail(ServerEntryError::address());
  }
  if (port == 0) return fail(ServerEntryError::address());
  if (username.size() > 128 || !clean(username, false) ||
      unicode::trim_white_space(username).empty()) {
    return fail(ServerEntryError::username());
  }
  if (display_name.size() > kMaxNameBytes || !clean(display_name, false)) {
    return fail(ServerEntryError::name());
  }
  return {};
}

Result<ServerBookmark, ServerEntryError> new_server_entry(std::string_view display_name,
                                                          std::string_view host, std::uint16_t port,
                                                          std::string_view username) {
  MARVEK_TRY_VOID(check_server_entry(display_name, host, port, username));
  const std::string_view bare = bare_host(host);
  // "host:port" typed as the host names no address (an IPv6 address has two colons or more), and
  // the port in it would be lost without a word. Saved entries are not held to this.
  if (std::ranges::count(bare, ':') == 1) return fail(ServerEntryError::address());
  const std::string_view name = unicode::trim_white_space(display_name);
  ServerBookmark entry;
  entry.id = random_uuid_v4();
  // A host stands in for a blank name only as far as a saved name may go: the saved-server file
  // refuses a longer name when it is read back.
  entry.name = std::string(name.empty() ? cut_at_char_boundary(bare, kMaxNameBytes) : name);
  entry.host = ascii_lowercase(bare);
  entry.port = port;
  entry.username = std::string(unicode::trim_white_space(username));
  return entry;
}

}  // namespace marvek::core::servers

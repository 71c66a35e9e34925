#pragma once

// The saved-server record and its one constructor, which is also the single validator of server
// addresses: the server dialog, share links, the server list and the connect-target parsers all
// go through new_server_entry.
//
// The record belongs to the server list of the configuration layer; it lives here because the
// constructor that every layer calls creates it.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace marvek::core::servers {

struct CachedChannel {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> parent;
  std::string name;
  std::int32_t position = 0;
  friend bool operator==(const CachedChannel&, const CachedChannel&) = default;
};
BOOST_DESCRIBE_STRUCT(CachedChannel, (), (id, parent, name, position))
constexpr auto json_record_options(const CachedChannel*) {
  return json::record<CachedChannel>(json::field(&CachedChannel::parent).with_default())
      .all_required();
}

struct ServerIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
  friend bool operator==(const ServerIcon&, const ServerIcon&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerIcon, (), (width, height, rgba))
// Keys beside the three are passed over: icons come from servers that may add more.
constexpr auto json_record_options(const ServerIcon*) {
  return json::record<ServerIcon>().all_required().ignore_unknown_fields();
}

struct ServerBookmark {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::optional<std::string> certificate_sha256;
  std::vector<CachedChannel> cached_channels;
  std::vector<std::string> tokens;
  bool auto_connect = true;
  std::optional<ServerIcon> icon;
  std::int64_t icon_checked_ms = 0;
  std::optional<std::uint32_t> last_channel;
  bool managed = false;
  friend bool operator==(const ServerBookmark&, const ServerBookmark&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerBookmark, (),
                      (id, name, host, port, username, certificate_sha256, cached_channels, tokens,
                       auto_connect, icon, icon_checked_ms, last_channel, managed))
// The full written form: every key, except that an absent icon is left out. The lean form of the
// saved-server list is written by the configuration layer.
constexpr auto json_record_options(const ServerBookmark*) {
  return json::record<ServerBookmark>(
      json::field(&ServerBookmark::id).require(), json::field(&ServerBookmark::name).require(),
      json::field(&ServerBookmark::host).require(), json::field(&ServerBookmark::port).require(),
      json::field(&ServerBookmark::username).require(),
      json::field(&ServerBookmark::icon).written_unless_default());
}

class ServerEntryError {
 public:
  // Host and port share one text: the form shows them side by side.
  enum class Kind : std::uint8_t { Address, Username, Name };

  explicit ServerEntryError(Kind kind) : kind_(kind) {}
  static ServerEntryError address() { return ServerEntryError(Kind::Address); }
  static ServerEntryError username() { return ServerEntryError(Kind::Username); }
  static ServerEntryError name() { return ServerEntryError(Kind::Name); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ServerEntryError&, const ServerEntryError&) = default;

 private:
  Kind kind_;
};

// The rules of new_server_entry without building an entry: the stored values of a saved server are
// tested as they stand.
Result<void, ServerEntryError> check_server_entry(std::string_view display_name,
                                                  std::string_view host, std::uint16_t port,
                                                  std::string_view username);

// Checks the parts a user or a link gives for a server and creates a new entry with a fresh
// random identifier.
Result<ServerBookmark, ServerEntryError> new_server_entry(std::string_view display_name,
                                                          std::string_view host, std::uint16_t port,
                                                          std::string_view username);

// A random version-4 UUID in hyphenated lower-case text.
std::string random_uuid_v4();

}  // namespace marvek::core::servers

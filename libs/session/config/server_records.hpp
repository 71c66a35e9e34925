#pragma once

// The records of the saved and system-managed servers, the stored voice quality and the client
// identity, with their checks and written forms. The files themselves (where they live, their
// limits, how they are replaced) belong to the configuration file readers and writers.
//
// Reading is strict: unknown and repeated keys and values of the wrong kind refuse the whole
// record. Each record may also be given as an array of its values in key order, which nothing
// writes.

#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/servers.hpp"

namespace marvek::session::config {

using core::servers::CachedChannel;
using core::servers::ServerBookmark;
using core::servers::ServerIcon;

inline constexpr std::uint16_t kDefaultPort = 64738;
inline constexpr std::size_t kMaxTokens = 64;
inline constexpr std::size_t kMaxTokenBytes = 256;
// What a channel tree may hold when it is stored apart from the server or in the full form.
inline constexpr std::size_t kMaxCachedChannels = 4096;
inline constexpr std::size_t kMaxChannelNameBytes = 512;

// A JSON object kept as read, keys in document order.
struct JsonObject {
  json::Value value = json::Value::object();
  friend bool operator==(const JsonObject&, const JsonObject&) = default;
};

// One server that the system administrator provides.
struct ManagedServer {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string username;
  std::vector<std::string> tokens;
  bool auto_connect = true;
  std::optional<std::string> certificate_sha256;
  friend bool operator==(const ManagedServer&, const ManagedServer&) = default;
};
BOOST_DESCRIBE_STRUCT(ManagedServer, (),
                      (id, name, host, port, username, tokens, auto_connect, certificate_sha256))
constexpr auto json_record_options(const ManagedServer*) {
  return json::record<ManagedServer>(json::field(&ManagedServer::id).require(),
                                     json::field(&ManagedServer::host).require(),
                                     json::field(&ManagedServer::username).require());
}

// The top level of the system's managed file.
struct ManagedFile {
  JsonObject settings;  // the managed overlay of the settings
  std::vector<ManagedServer> servers;
  friend bool operator==(const ManagedFile&, const ManagedFile&) = default;
};
BOOST_DESCRIBE_STRUCT(ManagedFile, (), (settings, servers))

struct VoiceQualityFile {
  std::uint32_t version = 1;
  std::uint32_t voice_bitrate = 0;  // bits per second; normalisation clamps it
  friend bool operator==(const VoiceQualityFile&, const VoiceQualityFile&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceQualityFile, (), (version, voice_bitrate))
constexpr auto json_record_options(const VoiceQualityFile*) {
  return json::record<VoiceQualityFile>().all_required();
}

// The client's TLS certificate for logging in to voice servers: the X.509 certificate and its
// PKCS #8 private key, both as DER bytes. Copies are explicit, since the key is a secret.
struct ClientIdentity {
  Bytes certificate;
  SecretBytes private_key;
  ClientIdentity clone() const { return {certificate, private_key.clone()}; }
  friend bool operator==(const ClientIdentity&, const ClientIdentity&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientIdentity, (), (certificate, private_key))
constexpr auto json_record_options(const ClientIdentity*) {
  return json::record<ClientIdentity>().all_required();
}

// 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form in braces, or that form behind
// "urn:uuid:" (the prefix in either case); digits in either case.
bool is_uuid_text(std::string_view text);

// The checks of a saved server, in order: the server-entry rules on the stored name, host, port
// and user name (tested, not changed); at most 64 tokens of at most 256 bytes; the id a UUID; a
// fingerprint, when present, 64 hexadecimal digits. The first failure, of kind Other.
Result<void, IoError> check_bookmark(const ServerBookmark& bookmark);

// The bookmarks of the managed servers, in order: each normalised by the server-entry rules, its
// fingerprint lowered, marked managed and checked. Every id goes into `seen`; one that is
// already there fails with "two servers have the same id". Stops at the first failure.
Result<std::vector<ServerBookmark>, IoError> managed_bookmarks(
    std::span<const ManagedServer> servers, std::set<std::string>& seen);

// The channel tree as it may be stored: names longer than 512 bytes dropped, then the first 4,096
// channels kept.
std::vector<CachedChannel> clean_cached_channels(std::vector<CachedChannel> channels);

// The lean form of a bookmark: the nine keys that are the user's own, without the channel tree,
// icon and last channel.
json::Value lean_bookmark_value(const ServerBookmark& bookmark);

// The saved-server list as indented text, in the lean or the full form. The full form writes the
// bookmarks as they are; the writer cleans their channel trees first.
Result<std::string, JsonError> bookmarks_json(std::span<const ServerBookmark> bookmarks);
Result<std::string, JsonError> bookmarks_full_json(std::span<const ServerBookmark> bookmarks);

// A channel tree as compact text: its length is the measure of how large the tree is.
Result<std::string, JsonError> channel_list_json(std::span<const CachedChannel> channels);

// {"version": 1, "voice_bitrate": N}, indented.
Result<std::string, JsonError> voice_quality_json(std::uint32_t voice_bitrate);

// The identity without any white space. The text holds the private key: callers wipe it.
Result<std::string, JsonError> identity_json(const ClientIdentity& identity);

// Whether two certificate fingerprints name the same certificate: hexadecimal digits compared
// without regard to letter case.
bool same_fingerprint(std::string_view a, std::string_view b);

}  // namespace marvek::session::config

namespace marvek::json {

template <>
struct Codec<session::config::JsonObject> {
  static Status read(const Reader& r, Node n, session::config::JsonObject& out) {
    if (!n.value->is_object()) return fail(r.invalid_type(n, "a map"));
    out.value = *n.value;
    return {};
  }
  static Value write(const session::config::JsonObject& v) { return v.value; }
};

// A secret as the array of its byte values, like plain bytes; the bytes read are moved into the
// secret and the intermediate copy wiped.
template <>
struct Codec<SecretBytes> {
  static Status read(const Reader& r, Node n, SecretBytes& out) {
    Bytes bytes;
    Status status = Codec<Bytes>::read(r, n, bytes);
    if (status) out = SecretBytes(ByteView(bytes));
    secure_wipe(bytes.data(), bytes.capacity());
    return status;
  }
  static Value write(const SecretBytes& v) {
    Value out = Value::array();
    auto& array = out.get_ref<Array&>();
    array.reserve(v.size());
    for (const std::uint8_t byte : v.view()) array.emplace_back(byte);
    return out;
  }
};

}  // namespace marvek::json

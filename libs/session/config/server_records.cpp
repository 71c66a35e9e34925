/*
 * Turns server and identity records into checked bookmarks and JSON text. Managed servers are
 * first normalised into bookmarks, then put through the same check that any saved bookmark can be
 * given, and their ids are gathered in a set owned by the caller. The list writers build a JSON
 * value and print it, while the identity is printed digit by digit into a single buffer because it
 * carries a private key. Failed checks come back as errors of kind Other, and the first one ends
 * the work.
 */
#include "session/config/server_records.hpp"

#include <algorithm>

#include "core/hex.hpp"

namespace marvek::session::config {

namespace {

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return core::is_hex_digit(c); });
}

// Hyphens are required at offsets 8, 13, 18 and 23 and hexadecimal digits elsewhere, which gives
// groups of 8, 4, 4, 4 and 12. The size test comes first so that every index is in range.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !core::is_hex_digit(text[i])) return false;
  }
  return true;
}

IoError other(std::string text) { return IoError(IoErrorKind::Other, std::move(text)); }

// The compact text of a byte list: decimal values, one comma between them.
std::size_t byte_list_length(ByteView bytes) {
  // Must agree exactly with append_byte_list, since identity_json sizes its buffer from it. The
  // bytes 0, 42 and 255 need two commas and 1 + 2 + 3 digits, so 8 characters for "0,42,255". The
  // empty case is separate because size() - 1 would wrap around.
  std::size_t length = bytes.empty() ? 0 : bytes.size() - 1;
  for (const std::uint8_t b : bytes) length += b >= 100 ? 3 : b >= 10 ? 2 : 1;
  return length;
}

void append_byte_list(std::string& out, ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    const unsigned value = bytes[i];
    // Both tests look at the whole value, not at the digit, so inner zeros are kept and leading
    // ones dropped: 205 prints as 2, 0, 5 and 7 as a single digit.
    if (value >= 100) out.push_back(static_cast<char>('0' + value / 100));
    if (value >= 10) out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
  }
}

const IoError& identity_error() {
  static const IoError kError = other("invalid saved server identity or certificate fingerprint");
  return kError;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The length alone picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters
  // of the prefix. It also guarantees that front(), back() and substr() have characters to work
  // on.
  switch (text.size()) {
    case 32:
      return all_hex(text);
    case 36:
      return is_hyphenated_uuid(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45:
      return core::ascii_istarts_with(text, kUrn) && is_hyphenated_uuid(text.substr(kUrn.size()));
    default:
      return false;
  }
}

Result<void, IoError> check_bookmark(const ServerBookmark& bookmark) {
  if (auto entry = core::servers::check_server_entry(bookmark.name, bookmark.host, bookmark.port,
                                                     bookmark.username);
      !entry) {
    return fail(other(entry.error().message()));
  }
  if (bookmark.tokens.size() > kMaxTokens ||
      std::any_of(bookmark.tokens.begin(), bookmark.tokens.end(),
                  [](const std::string& token) { return token.size() > kMaxTokenBytes; })) {
    return fail(other("too many or oversized access tokens"));
  }
  if (!is_uuid_text(bookmark.id)) return fail(identity_error());
  // An absent fingerprint passes. Upper-case digits pass too, so a stored fingerprint is not
  // necessarily in lower case.
  if (bookmark.certificate_sha256 &&
      (bookmark.certificate_sha256->size() != 64 || !all_hex(*bookmark.certificate_sha256))) {
    return fail(identity_error());
  }
  return {};
}

Result<std::vector<ServerBookmark>, IoError> managed_bookmarks(
    std::span<const ManagedServer> servers, std::set<std::string>& seen) {
  std::vector<ServerBookmark> bookmarks;
  bookmarks.reserve(servers.size());
  for (const ManagedServer& server : servers) {
    auto entry =
        core::servers::new_server_entry(server.name, server.host, server.port, server.username);
    if (!entry) return fail(other(entry.error().message()));
    ServerBookmark bookmark = std::move(*entry);
    // The administrator's id replaces whatever id the new entry came with, and has to be in place
    // before check_bookmark tests it.
    bookmark.id = server.id;
    bookmark.tokens = server.tokens;
    bookmark.auto_connect = server.auto_connect;
    if (server.certificate_sha256) {
      bookmark.certificate_sha256 = core::ascii_lowercase(*server.certificate_sha256);
    }
    bookmark.managed = true;
    MARVEK_TRY_VOID(check_bookmark(bookmark));
    // Must run before the bookmark is moved from, as it reads the id. Ids inserted before a
    // failure stay in the caller's set, even though no bookmarks are returned.
    if (!seen.insert(bookmark.id).second) return fail(other("two servers have the same id"));
    bookmarks.push_back(std::move(bookmark));
  }
  return bookmarks;
}

std::vector<CachedChannel> clean_cached_channels(std::vector<CachedChannel> channels) {
  // Long names go first so that they don't use up places under the limit: of 4,097 channels with
  // one oversized name, the other 4,096 all stay. The length is counted in bytes, not characters.
  std::erase_if(channels, [](const CachedChannel& channel) {
    return channel.name.size() > kMaxChannelNameBytes;
  });
  // Without the test, resize would pad a shorter list with empty channels.
  if (channels.size() > kMaxCachedChannels) channels.resize(kMaxCachedChannels);
  return channels;
}

json::Value lean_bookmark_value(const ServerBookmark& bookmark) {
  json::Value out = json::Value::object();
  // Refers to the object inside out, so the appends fill the returned value directly, and the keys
  // go in in the order of the calls.
  auto& object = out.get_ref<json::Object&>();
  object.reserve(9);
  json::append(object, "id", json::write(bookmark.id));
  json::append(object, "name", json::write(bookmark.name));
  json::append(object, "host", json::write(bookmark.host));
  json::append(object, "port", json::write(bookmark.port));
  json::append(object, "username", json::write(bookmark.username));
  json::append(object, "certificate_sha256", json::write(bookmark.certificate_sha256));
  json::append(object, "tokens", json::write(bookmark.tokens));
  json::append(object, "auto_connect", json::write(bookmark.auto_connect));
  json::append(object, "managed", json::write(bookmark.managed));
  return out;
}

Result<std::string, JsonError> bookmarks_json(std::span<const ServerBookmark> bookmarks) {
  json::Value list = json::Value::array();
  auto& array = list.get_ref<json::Array&>();
  array.reserve(bookmarks.size());
  for (const ServerBookmark& bookmark : bookmarks) array.push_back(lean_bookmark_value(bookmark));
  return json::print(list);
}

Result<std::string, JsonError> bookmarks_full_json(std::span<const ServerBookmark> bookmarks) {
  json::Value list = json::Value::array();
  auto& array = list.get_ref<json::Array&>();
  array.reserve(bookmarks.size());
  // Uses the record's own JSON description instead of the hand-picked keys of lean_bookmark_value,
  // so a key added there does not change this form.
  for (const ServerBookmark& bookmark : bookmarks) array.push_back(json::to_value(bookmark));
  return json::print(list);
}

Result<std::string, JsonError> channel_list_json(std::span<const CachedChannel> channels) {
  json::Value list = json::Value::array();
  auto& array = list.get_ref<json::Array&>();
  array.reserve(channels.size());
  for (const CachedChannel& channel : channels) array.push_back(json::to_value(channel));
  return json::print(list, json::Style::Compact);
}

Result<std::string, JsonError> voice_quality_json(std::uint32_t voice_bitrate) {
  return json::to_text(VoiceQualityFile{1, voice_bitrate});
}

Result<std::string, JsonError> identity_json(const ClientIdentity& identity) {
  // Printed by hand into one buffer of the exact size, the text a JSON value of the record would
  // print: no intermediate value holds the key, and the buffer never moves, so wiping the one
  // returned over its capacity wipes every copy of the key in it.
  constexpr std::string_view kHead = R"({"certificate":[)";
  constexpr std::string_view kMiddle = R"(],"private_key":[)";
  constexpr std::string_view kTail = "]}";
  // A view into the caller's secret, so no second copy of the key is made here.
  const ByteView key = identity.private_key.view();
  std::string out;
  // Every piece appended below must be counted here; if the sum fell short, the string could
  // reallocate and leave part of the key in freed memory. A certificate of bytes 1 and 20 with a
  // key of the one byte 255 takes 16 + 4 + 17 + 3 + 2 = 42 characters.
  out.reserve(kHead.size() + byte_list_length(identity.certificate) + kMiddle.size() +
              byte_list_length(key) + kTail.size());
  out.append(kHead);
  append_byte_list(out, identity.certificate);
  out.append(kMiddle);
  append_byte_list(out, key);
  out.append(kTail);
  return out;
}

// Ignoring case matters because managed_bookmarks lowers its fingerprints while check_bookmark
// accepts either case. The texts are not checked to be hexadecimal here.
bool same_fingerprint(std::string_view a, std::string_view b) { return core::ascii_iequals(a, b); }

}  // namespace marvek::session::config

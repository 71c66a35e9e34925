/*
 * Translates between the rendezvous server's JSON text and typed values. parse_server_message
 * checks size, syntax and the "type" key, then fills one alternative of the ServerMessage variant.
 * A failed check on the way returns a protocol error at once, so a partly read message never
 * reaches the caller. Peer bodies come in through from_hex, and command uses to_hex for its id on
 * the way out. No state is kept between calls.
 */
#include "wormhole/mailbox/messages.hpp"

#include <array>

#include "base/random.hpp"

namespace marvek::wormhole::mailbox {

namespace {

// Callers make sure `v` is an object first. An absent key and a value of another type, such as 1
// for "type", give the same error.
Result<std::string, WormholeError> string_field(const json::Value& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) {
    return fail(WormholeError::protocol(std::string("server message without the text ") + key));
  }
  return it->get<std::string>();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

Result<Bytes, WormholeError> from_hex(std::string_view text) {
  // Checked first so that text[i + 1] stays in range; empty text passes and gives no bytes.
  if (text.size() % 2 != 0) return fail(WormholeError::protocol("hex of odd length"));
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    // The -1 of a non-digit has to be caught before the shift: "4a" gives 4 and 10, so 4 << 4 | 10
    // = 74.
    if (hi < 0 || lo < 0) return fail(WormholeError::protocol("not hex"));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

Result<ServerMessage, WormholeError> parse_server_message(std::string_view text) {
  if (text.size() > kMaxServerMessage) {
    return fail(WormholeError::protocol("server message too large"));
  }
  auto parsed = json::parse(text);
  if (!parsed) return fail(WormholeError::protocol("server message is not JSON"));
  const json::Value& v = *parsed;
  if (!v.is_object()) return fail(WormholeError::protocol("server message is not an object"));
  const std::string type = MARVEK_TRY(string_field(v, "type"));
  if (type == "welcome") {
    server::Welcome out;
    if (const auto it = v.find("welcome"); it != v.end() && it->is_object()) {
      // A non-text error, null included, becomes "refused", because an empty string would read as
      // no refusal.
      if (const auto e = it->find("error"); e != it->end()) {
        out.error = e->is_string() ? e->get<std::string>() : std::string("refused");
      }
    }
    return out;
  }
  if (type == "allocated") return server::Allocated{MARVEK_TRY(string_field(v, "nameplate"))};
  if (type == "claimed") return server::Claimed{MARVEK_TRY(string_field(v, "mailbox"))};
  if (type == "nameplates") {
    const auto it = v.find("nameplates");
    if (it == v.end() || !it->is_array()) {
      return fail(WormholeError::protocol("nameplates without a list"));
    }
    server::Nameplates out;
    // One bad entry fails the whole list, while an empty array is valid: Wormhole::join then looks
    // for the peer's message instead.
    for (const auto& entry : *it) {
      if (!entry.is_object()) return fail(WormholeError::protocol("nameplate is not an object"));
      out.ids.push_back(MARVEK_TRY(string_field(entry, "id")));
    }
    return out;
  }
  if (type == "released") return server::Released{};
  if (type == "closed") return server::Closed{};
  if (type == "ack") return server::Ack{};
  if (type == "message") {
    server::Message out;
    out.side = MARVEK_TRY(string_field(v, "side"));
    out.phase = MARVEK_TRY(string_field(v, "phase"));
    const std::string body = MARVEK_TRY(string_field(v, "body"));
    out.body = MARVEK_TRY(from_hex(body));
    return out;
  }
  if (type == "error") {
    server::Error out;
    out.error = MARVEK_TRY(string_field(v, "error"));
    // Optional: without it orig_type stays empty, and Wormhole::pump reports the error instead of
    // passing over it.
    if (const auto orig = v.find("orig"); orig != v.end() && orig->is_object()) {
      if (const auto t = orig->find("type"); t != orig->end() && t->is_string()) {
        out.orig_type = t->get<std::string>();
      }
    }
    return out;
  }
  // The type is kept because Wormhole::join waits for a "pong", which arrives this way.
  return server::Other{type};
}

// "type" and "id" are written last, so they replace such keys in `fields`. The id is two bytes,
// four hex digits.
std::string command(std::string_view type, json::Value fields) {
  std::array<std::uint8_t, 2> id{};
  (void)fill_random(id);
  fields["type"] = std::string(type);
  fields["id"] = to_hex(id);
  return fields.dump();
}

}  // namespace marvek::wormhole::mailbox

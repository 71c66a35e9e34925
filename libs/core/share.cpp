/*
 * Turns share links into ShareInvite values and back. parse_link peels off scheme, path and token,
 * then walks the fragment's options, decoding each with decode_component and giving the server to
 * parse_server; the first problem found ends the parse with a ShareLinkError. link_fragment writes
 * the options, and app_link and web_link put their prefixes before them. The two directions are
 * tied together: parse_link ends by calling app_link on its own result to check that the link can
 * be written again within the size limit.
 */
#include "core/share.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"

namespace marvek::core::share {

using Kind = ShareLinkError::Kind;

std::string ShareLinkError::message() const {
  switch (kind_) {
    case Kind::NotShareLink:
      return "not a Marvek share link";
    case Kind::TooLong:
      return "the share link is too long";
    case Kind::MalformedToken:
      return "the share link's token is malformed";
    case Kind::NoServer:
      return "the share link names no server";
    case Kind::MalformedServer:
      return "the share link's server is malformed";
    case Kind::UnsupportedPolicy:
      return "the share link requires an unsupported policy";
    case Kind::RepeatedOption:
      return "the share link repeats an option";
    case Kind::ChannelPathTooLong:
      return "the share link's channel path is too long";
    case Kind::MalformedFingerprint:
      return "the share link's fp= must be sha256: and 64 hex digits";
    case Kind::InvalidPercentEncoding:
      return "invalid percent-encoding in the share link";
    case Kind::NotUtf8:
      return "the share link is not valid UTF-8";
    case Kind::ControlCharacters:
      return "the share link contains control characters";
  }
  return {};
}

std::string ShareLinkError::debug() const {
  // Indexed by the numeric value of Kind, so the names must keep the order of the enumerators; a
  // Kind added without a name here would read past the array.
  static constexpr std::string_view kNames[] = {
      "NotShareLink",
      "TooLong",
      "MalformedToken",
      "NoServer",
      "MalformedServer",
      "UnsupportedPolicy",
      "RepeatedOption",
      "ChannelPathTooLong",
      "MalformedFingerprint",
      "InvalidPercentEncoding",
      "NotUtf8",
      "ControlCharacters",
  };
  return fmt::format("ShareLinkError({})", kNames[static_cast<std::size_t>(kind_)]);
}

namespace {

// Copies the text scalar by scalar, so a multi-byte character is kept or dropped whole. parse_link
// passes only values that decode_component has already accepted as UTF-8.
std::string strip_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    // Embeddings, overrides and isolates would let a name reorder the join prompt around it;
    // offers and cards drop them as well.
    if (!unicode::is_bidi_formatting(d.scalar)) out.append(text.substr(i, d.size));
    i += d.size;
  }
  return out;
}

// The colon is here for IPv6 hosts; parse_server has already refused a colon in an unbracketed
// host by the time it asks.
bool is_server_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

bool is_valid_fingerprint_value(std::string_view value) {
  // 7 is the length of "sha256:", so a valid value has 71 bytes. The prefix must be lower case,
  // while the digits may be in either case.
  if (!value.starts_with("sha256:") || value.size() != 7 + 64) return false;
  for (const char c : value.substr(7)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> parse_port_digits(std::string_view text) {
  // Only one '+' is dropped: "+42" gives 42, "+" is left empty and refused, and "++1" fails at the
  // digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps the sum from overflowing: it is at most 65535 before the next
    // step, so it never passes 655359. Leading zeros do no harm, however many there are.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_valid_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 64) return false;
  for (const char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<ServerAddress> parse_server(std::string_view value) {
  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are left out of the host; link_fragment puts them back when the host holds a
    // colon.
    host = value.substr(1, close - 1);
    const std::string_view after = value.substr(close + 1);
    if (after.starts_with(':')) {
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    // The split is at the last colon, so another one before it means an IPv6 address without
    // brackets, where the port would be ambiguous: "::1" splits into ":" and "1" and is refused.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    has_port = true;
    port_text = value.substr(colon + 1);
  } else {
    host = value;
  }
  ServerAddress address;
  if (has_port) {
    const auto port = parse_port_digits(port_text);
    // A colon promises a port, so "h:" is refused instead of getting the default. Zero passes
    // parse_port_digits and has to be refused here.
    if (!port || *port == 0) return std::nullopt;
    address.port = *port;
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  for (const char c : host) {
    if (!is_server_host_char(c)) return std::nullopt;
  }
  // Lower case makes hosts that differ only in ASCII case compare equal in ShareInvite.
  address.host = ascii_lowercase(host);
  return address;
}

Result<std::string, ShareLinkError> decode_component(std::string_view raw) {
  std::string decoded;
  // The `true` reads '+' as a space. The writers encode a space as "%20" and a plus as "%2B", so
  // both survive the round trip.
  if (const auto error = text::decode_link_component(raw, true, decoded)) {
    switch (*error) {
      case text::ComponentError::PercentEncoding:
        return fail(ShareLinkError(Kind::InvalidPercentEncoding));
      case text::ComponentError::NotUtf8:
        return fail(ShareLinkError(Kind::NotUtf8));
      case text::ComponentError::ControlCharacters:
        return fail(ShareLinkError(Kind::ControlCharacters));
    }
  }
  return decoded;
}

Result<ShareInvite, ShareLinkError> parse_link(std::string_view text) {
  const ShareLinkError not_link(Kind::NotShareLink);
  // Input over the limit is turned away before any scanning, as NotShareLink; TooLong is kept for
  // the check on the rewritten link at the end.
  if (text.size() > kMaxLinkBytes) return fail(not_link);
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return fail(not_link);
  const std::string_view scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);
  std::string_view path_part;
  if (ascii_iequals(scheme, "marvek")) {
    path_part = rest;
  } else if (ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https")) {
    // The web host is whatever the sharer configured; it is not examined.
    const std::size_t stop = rest.find_first_of("#/?");
    if (stop == std::string_view::npos || rest[stop] != '/') return fail(not_link);
    path_part = rest.substr(stop + 1);
  } else {
    return fail(not_link);
  }

  // The fragment is cut off before the query, so a '?' inside the fragment stays part of its
  // options.
  const std::size_t hash = path_part.find('#');
  if (hash == std::string_view::npos) return fail(not_link);
  const std::string_view fragment = path_part.substr(hash + 1);
  std::string_view path = path_part.substr(0, hash);
  path = path.substr(0, path.find('?'));

  ShareInvite invite;
  // The path is matched by case, unlike the scheme. Asking for "join" or "join/" keeps "joinx"
  // out.
  if (path != "join") {
    if (!path.starts_with("join/")) return fail(not_link);
    std::string_view token = path.substr(5);
    while (!token.empty() && token.back() == '/') token.remove_suffix(1);
    // An empty token is how app_link writes an absent one, so it leaves the field unset and is no
    // error.
    if (!token.empty()) {
      if (!is_valid_token(token)) return fail(ShareLinkError(Kind::MalformedToken));
      invite.token = std::string(token);
    }
  }

  // Being set also marks "s" as seen. "s=" therefore counts as present and fails later as
  // MalformedServer, not NoServer.
  std::optional<std::string> server;
  bool seen_c = false, seen_fp = false, seen_policy = false, seen_n = false;
  std::string_view pieces = fragment;
  while (true) {
    const std::size_t amp = pieces.find('&');
    const std::string_view piece = pieces.substr(0, amp);
    // Empty pieces are skipped, so "s=h&&s=h" still reaches the second "s" and is refused as
    // repeated.
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view raw_value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      // Key and value are decoded before the key is looked at, so bad encoding fails the link even
      // in an unknown option. Unknown options are otherwise ignored and may repeat.
      std::string key = MARVEK_TRY(decode_component(piece.substr(0, eq)));
      std::string value = MARVEK_TRY(decode_component(raw_value));
      const auto once = [](bool& seen) {
        const bool again = seen;
        seen = true;
        return !again;
      };
      if (key == "s") {
        if (server) return fail(ShareLinkError(Kind::RepeatedOption));
        server = std::move(value);
      } else if (key == "c") {
        if (!once(seen_c)) return fail(ShareLinkError(Kind::RepeatedOption));
        // Segments are split before decoding, so that a '/' written as "%2F" inside a channel
        // name stays in that name, as link_fragment meant it.
        invite.channel_path.clear();
        for (const std::string_view raw_segment : text::split(raw_value, '/')) {
          if (raw_segment.empty()) continue;
          // Kept as decoded: channels are found by their names byte for byte, and a link the
          // client wrote for a channel whose name holds formatting characters must find it.
          std::string segment = MARVEK_TRY(decode_component(raw_segment));
          // The size is that of the decoded bytes. The count is tested before the push, so 64
          // segments fit and the next non-empty one fails.
          if (segment.size() > kMaxSegmentBytes || invite.channel_path.size() == kMaxPathSegments) {
            return fail(ShareLinkError(Kind::ChannelPathTooLong));
          }
          invite.channel_path.push_back(std::move(segment));
        }
      } else if (key == "n") {
        if (!once(seen_n)) return fail(ShareLinkError(Kind::RepeatedOption));
        // Stripping comes before the cut, so dropped characters do not use up the 100 allowed.
        // `kept` is a view into `stripped`, which must live until the name is copied.
        const std::string stripped = strip_bidi_controls(value);
        const std::string_view kept = first_chars(stripped, kMaxNameChars);
        // Trimming only decides whether the name is blank; a name that is kept retains its outer
        // white space.
        if (!unicode::trim_white_space(kept).empty()) invite.name = std::string(kept);
      } else if (key == "fp") {
        if (!once(seen_fp)) return fail(ShareLinkError(Kind::RepeatedOption));
        if (!is_valid_fingerprint_value(value)) {
          return fail(ShareLinkError(Kind::MalformedFingerprint));
        }
        invite.certificate_sha256 = ascii_lowercase(std::string_view(value).substr(7));
      } else if (key == "policy") {
        if (!once(seen_policy)) return fail(ShareLinkError(Kind::RepeatedOption));
        std::string_view words = value;
        while (true) {
          // Decoding has already turned '+' into a space, and a "%2B" into '+', so both separate
          // words here.
          const std::size_t cut = words.find_first_of("+ ");
          const std::string_view word = words.substr(0, cut);
          if (!word.empty()) {
            // Words match by case, and one unknown word refuses the whole link. An empty value has
            // no words and leaves requires_policy false.
            if (word != "marvek") return fail(ShareLinkError(Kind::UnsupportedPolicy));
            invite.requires_policy = true;
          }
          if (cut == std::string_view::npos) break;
          words.remove_prefix(cut + 1);
        }
      }
    }
    if (amp == std::string_view::npos) break;
    pieces.remove_prefix(amp + 1);
  }

  if (!server) return fail(ShareLinkError(Kind::NoServer));
  // The server is read after the loop, so a faulty option is reported ahead of a missing or
  // malformed server, wherever it stands.
  auto address = parse_server(*server);
  if (!address) return fail(ShareLinkError(Kind::MalformedServer));
  invite.host = std::move(address->host);
  invite.port = address->port;

  // Rewriting can lengthen a link, since a byte given bare may come back as three: 6,000
  // apostrophes in channel names become 18,000 bytes.
  if (app_link(invite).size() > kMaxLinkBytes) return fail(ShareLinkError(Kind::TooLong));
  return invite;
}

std::string link_fragment(const ShareInvite& invite) {
  // Without brackets, the colons of an IPv6 host would run into the one before the port.
  std::string server =
      invite.host.find(':') != std::string::npos ? "[" + invite.host + "]" : invite.host;
  // The default port is left out because parse_server fills it in when no port is given.
  if (invite.port != kDefaultPort) server += fmt::format(":{}", invite.port);
  std::string out = "s=" + text::percent_encode(server, ":[]");
  if (!invite.channel_path.empty()) {
    out += "&c=";
    for (std::size_t i = 0; i < invite.channel_path.size(); ++i) {
      if (i != 0) out += '/';
      // A '/' inside a name becomes "%2F", so the bare slashes are only the separators that
      // parse_link splits at.
      out += text::percent_encode(invite.channel_path[i]);
    }
  }
  if (invite.certificate_sha256) out += "&fp=sha256:" + *invite.certificate_sha256;
  if (invite.requires_policy) out += "&policy=marvek";
  if (invite.name) out += "&n=" + text::percent_encode(*invite.name);
  return out;
}

std::string app_link(const ShareInvite& invite) {
  return fmt::format("{}://join/{}#{}", "marvek", invite.token.value_or(""), link_fragment(invite));
}

std::string web_link(const ShareInvite& invite, std::string_view web_host) {
  return fmt::format("https://{}/join/{}#{}", web_host, invite.token.value_or(""),
                     link_fragment(invite));
}

}  // namespace marvek::core::share

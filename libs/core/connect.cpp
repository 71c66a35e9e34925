/*
 * Turns a voice-server URL or a share link into a ConnectTarget, or into an error that says why
 * not. Text without the mumble scheme goes to the share parser and on through target_from_invite.
 * A URL is checked in the order query, login, port, host, channel path, and the first failure in
 * that order is the one reported. Both routes put host and port through new_server_entry, so its
 * rules decide what counts as an address.
 */
#include "core/connect.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"

namespace marvek::core::connect {

using Kind = ConnectTargetError::Kind;

std::string_view voice_url_format_hint() noexcept {
  return "expected mumble://[user[:password]@]host[:port][/channel/path]";
}

std::string ConnectTargetError::message() const {
  switch (kind_) {
    case Kind::FormatHint:
      return std::string(voice_url_format_hint());
    case Kind::Fingerprint:
      return "the fp= parameter must be sha256: and 64 hex digits";
    case Kind::InvalidPercentEncoding:
      return "invalid percent-encoding in mumble:// URL";
    case Kind::NotUtf8:
      return "mumble:// URL is not valid UTF-8";
    case Kind::ControlCharacters:
      return "mumble:// URL contains control characters";
    case Kind::ChannelControlCharacters:
      return "the share link's channel contains control characters";
    case Kind::ServerEntry:
      return entry_.message();
  }
  return {};
}

std::string ConnectTargetError::debug() const {
  switch (kind_) {
    case Kind::FormatHint:
      return "ConnectTargetError(FormatHint)";
    case Kind::Fingerprint:
      return "ConnectTargetError(Fingerprint)";
    case Kind::InvalidPercentEncoding:
      return "ConnectTargetError(InvalidPercentEncoding)";
    case Kind::NotUtf8:
      return "ConnectTargetError(NotUtf8)";
    case Kind::ControlCharacters:
      return "ConnectTargetError(ControlCharacters)";
    case Kind::ChannelControlCharacters:
      return "ConnectTargetError(ChannelControlCharacters)";
    case Kind::ServerEntry:
      return fmt::format("ConnectTargetError({})", entry_.debug());
  }
  return {};
}

namespace {

constexpr std::size_t kMaxUrlBytes = 2048;

// The callback cannot stop the loop. Callers that hit an error record it in a captured variable
// and return early for the remaining pieces.
template <class F>
void for_each_split(std::string_view text, char sep, F&& f) {
  for (const std::string_view piece : text::split(text, sep)) f(piece);
}

}  // namespace

Result<std::string, ConnectTargetError> decode_component(std::string_view raw) {
  std::string decoded;
  if (const auto error = text::decode_link_component(raw, false, decoded)) {
    switch (*error) {
      case text::ComponentError::PercentEncoding:
        return fail(ConnectTargetError(Kind::InvalidPercentEncoding));
      case text::ComponentError::NotUtf8:
        return fail(ConnectTargetError(Kind::NotUtf8));
      case text::ComponentError::ControlCharacters:
        return fail(ConnectTargetError(Kind::ControlCharacters));
    }
  }
  return decoded;
}

Result<ConnectTarget, ConnectTargetError> target_from_invite(share::ShareInvite invite) {
  // The entry is built only for its checks and then discarded. An invite fills no username in the
  // target, so "user" takes that argument's place.
  if (auto entry = servers::new_server_entry("", invite.host, invite.port, "user"); !entry) {
    return fail(ConnectTargetError::server_entry(entry.error()));
  }
  for (const std::string& segment : invite.channel_path) {
    if (!is_valid_utf8(segment) || text::has_control(segment)) {
      return fail(ConnectTargetError(Kind::ChannelControlCharacters));
    }
  }
  ConnectTarget target;
  target.host = std::move(invite.host);
  target.port = invite.port;
  target.channel_path = std::move(invite.channel_path);
  target.certificate_sha256 = std::move(invite.certificate_sha256);
  target.requires_policy = invite.requires_policy;
  target.share_token = std::move(invite.token);
  return target;
}

Result<ConnectTarget, ConnectTargetError> parse_connect_target(std::string_view text) {
  if (!ascii_istarts_with(text, "mumble://")) {
    // Whatever is wrong with a text that is not a share link, the user is shown the URL form.
    if (auto invite = share::parse_link(text)) return target_from_invite(std::move(*invite));
  }
  const ConnectTargetError hint(Kind::FormatHint);
  if (text.size() > kMaxUrlBytes || text.size() < 9 ||
      !(text.starts_with("mumble://") || text.starts_with("MUMBLE://"))) {
    return fail(hint);
  }
  std::string_view rest = text.substr(9);
  // The fragment is cut before the query is sought, so a '?' after '#' does not start a query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  const std::string_view address = rest.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

  ConnectTarget target;
  bool bad_fingerprint = false;
  // Pieces without '=' and unknown keys are skipped undecoded, so "x=%zz" does no harm. If fp is
  // repeated, the last one counts, provided none before it was malformed.
  for_each_split(query, '&', [&](std::string_view piece) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || bad_fingerprint) return;
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (key == "fp") {
      // 71 is the 7 bytes of "sha256:" plus 64 digits. The prefix must be lower case; the digits
      // may be in either case and are stored in lower case.
      bool ok = value.size() == 71 && value.starts_with("sha256:");
      for (std::size_t i = 7; ok && i < value.size(); ++i) ok = is_hex_digit(value[i]);
      if (!ok) {
        bad_fingerprint = true;
        return;
      }
      target.certificate_sha256 = ascii_lowercase(value.substr(7));
    } else if (key == "policy") {
      // Unknown words are ignored: "x+marvuke" still sets the flag.
      for_each_split(value, '+', [&](std::string_view word) {
        if (word == "marvek" || word == "marvuke") target.requires_policy = true;
      });
    }
  });
  if (bad_fingerprint) return fail(ConnectTargetError(Kind::Fingerprint));

  const std::size_t slash = address.find('/');
  const std::string_view authority = address.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : address.substr(slash + 1);

  // The last '@' ends the login, so "u@v@h" gives user "u@v" and host "h". Within the login the
  // first ':' ends the user, so a password may contain colons. Splitting comes before decoding,
  // which lets "%40" stand for an '@' in either part.
  const std::size_t at = authority.rfind('@');
  std::string_view host_part = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_part = authority.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    std::string user = MARVEK_TRY(decode_component(userinfo.substr(0, colon)));
    // An empty user or password stays unset rather than becoming an empty string: "u:@h" has no
    // password.
    if (!user.empty()) target.username = std::move(user);
    if (colon != std::string_view::npos) {
      std::string password = MARVEK_TRY(decode_component(userinfo.substr(colon + 1)));
      if (!password.empty()) target.password = std::move(password);
    }
  }

  std::string_view raw_host;
  std::optional<std::string_view> port_text;
  // Brackets keep the colons of an IPv6 address apart from the port's. In "[::1]:99" the close is
  // at index 4, giving host "::1" and port text "99". Text after the bracket that does not begin
  // with ':' is ignored.
  if (host_part.starts_with('[')) {
    const std::size_t close = host_part.find(']');
    if (close == std::string_view::npos) return fail(hint);
    raw_host = host_part.substr(1, close - 1);
    if (host_part.substr(close + 1).starts_with(':')) port_text = host_part.substr(close + 2);
  } else if (const std::size_t colon = host_part.rfind(':'); colon != std::string_view::npos) {
    raw_host = host_part.substr(0, colon);
    port_text = host_part.substr(colon + 1);
  } else {
    raw_host = host_part;
  }
  // A ':' with nothing after it still sets port_text, so "h:" is refused instead of taking the
  // default port.
  if (port_text) {
    const auto port = share::parse_port_digits(*port_text);
    if (!port) return fail(hint);
    target.port = *port;
  }

  std::string host = MARVEK_TRY(decode_component(raw_host));
  // Runs on the decoded host, so an encoded space is caught too. An empty host and port 0 get this
  // far and are refused here.
  if (auto entry = servers::new_server_entry("", host, target.port,
                                             target.username ? *target.username : "user");
      !entry) {
    return fail(ConnectTargetError::server_entry(entry.error()));
  }

  std::optional<ConnectTargetError> path_error;
  for_each_split(path, '/', [&](std::string_view raw) {
    // Empty pieces are skipped, so "a+b//c/" yields "a+b" and "c". Once an error is set the later
    // pieces are passed over, which keeps the first error.
    if (raw.empty() || path_error) return;
    auto segment = decode_component(raw);
    if (!segment) {
      path_error = segment.error();
    } else if (segment->size() > share::kMaxSegmentBytes ||
               target.channel_path.size() == share::kMaxPathSegments) {
      path_error = hint;
    } else {
      target.channel_path.push_back(std::move(*segment));
    }
  });
  if (path_error) return fail(*path_error);

  // Targets compare their hosts byte for byte, so "VOICE" and "voice" must end up the same.
  target.host = ascii_lowercase(host);
  return target;
}

}  // namespace marvek::core::connect

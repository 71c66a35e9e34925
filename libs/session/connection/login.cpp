/*
 * Supplies the separate steps of a login as functions that depend only on their arguments and do
 * no input or output; sending, waiting and ordering are left to the caller. They build the
 * client's own messages, decide whether the server's Version must come first, check the server's
 * Hello and work out whether this client is too old. The Authenticate frame is assembled by hand,
 * so that the password goes from one secret buffer directly into another.
 */
#include "session/connection/login.hpp"

#include <algorithm>
#include <limits>

#include "session/connection/capabilities.hpp"
#include "session/policy/update_rule.hpp"
#include "session/proto/control.hpp"
#include "session/proto/hello.hpp"

namespace marvek::session::connection {

proto::Version own_version() {
  proto::Version version;
  version.version_v1 = kOwnVersionV1;
  version.version_v2 = kOwnVersionV2;
  version.release = std::string(kOwnRelease);
  version.os = "linux";
  return version;
}

std::string own_protocol_version() { return own_version_text(); }

proto::Hello own_hello(bool relay_only) {
  proto::Hello hello;
  hello.protocol = 1;
  for (const auto token : proto::known_capabilities) hello.capabilities.emplace_back(token);
  hello.client_version = own_protocol_version();
  hello.relay_only = relay_only;
  return hello;
}

bool waits_for_server_version(const LoginInputs& inputs) noexcept {
  return inputs.extension_protocol || inputs.requirement.marvek ||
         !inputs.requirement.capabilities.empty();
}

Result<HelloOutcome, ConnectionError> check_server_hello(bool selected, ByteView version_body) {
  HelloOutcome outcome;
  // Without the extension protocol the body is not even decoded, and the default outcome counts as
  // success.
  if (!selected) return outcome;
  auto decoded = proto::decode_version_hello(version_body);
  if (!decoded) return fail(ConnectionError::protocol(decoded.error().message()));
  // Decoding has two levels: an error is a malformed body, while an empty value is a valid Version
  // that carries no Hello.
  if (!*decoded) {
    return fail(
        ConnectionError::protocol("the server selected the Marvek protocol but sent no hello"));
  }
  const proto::Hello& hello = **decoded;
  outcome.hello = true;
  outcome.capabilities = proto::filter_capabilities(hello);
  const auto has = [&](Capability capability) {
    return has_capability(outcome.capabilities, capability);
  };
  // The three checks form a chain: E2ee needs Mls, Mls needs Kt, and Kt needs a log name. A server
  // offering E2ee and Mls without Kt fails at the second check, one offering E2ee alone at the
  // third.
  if (has(Capability::Kt) && hello.kt_log.empty()) {
    return fail(
        ConnectionError::protocol("the server offers key transparency without naming its log"));
  }
  if (has(Capability::Mls) && !has(Capability::Kt)) {
    return fail(ConnectionError::protocol(
        "the server offers end-to-end encryption without key transparency"));
  }
  if (has(Capability::E2ee) && !has(Capability::Mls)) {
    return fail(
        ConnectionError::protocol("the server says it encrypts end to end but offers no MLS"));
  }
  // A log named without the Kt capability is not passed on.
  if (has(Capability::Kt)) outcome.kt_log = hello.kt_log;
  outcome.policy = hello.policy;
  return outcome;
}

std::optional<VersionRequirement> own_version_requirement(const proto::Policy& policy,
                                                          std::uint64_t wall_ms) {
  // Milliseconds become whole seconds, rounded down: 1'999 gives 1.
  const auto seconds = static_cast<std::int64_t>(
      std::min<std::uint64_t>(wall_ms, std::numeric_limits<std::int64_t>::max()) / 1000);
  const auto status =
      policy::client_update_status(policy, policy::parse_semantic_version(kOwnVersion), seconds);
  using Kind = policy::ClientUpdateStatus::Kind;
  // A requirement already in force carries no start time, while an announced one carries the time
  // it begins. Every other status gives no requirement.
  if (status.kind == Kind::Required) return VersionRequirement{status.version, std::nullopt};
  if (status.kind == Kind::RequiredFrom) return VersionRequirement{status.version, status.from};
  return std::nullopt;
}

proto::Authenticate authenticate_message(const LoginInputs& inputs) {
  proto::Authenticate message;
  message.username = inputs.username;
  message.tokens = inputs.tokens;
  message.opus = true;
  return message;
}

Result<SecretBytes, ConnectionError> authenticate_frame(const LoginInputs& inputs) {
  // The password (field 2) lies between the user name (field 1) and the rest, so the body is
  // written as the encoder would write it whole: the name, the password, then the other fields.
  constexpr std::uint8_t kPasswordKey = (2 << 3) | 2;  // field 2, length-delimited
  proto::Authenticate name;
  name.username = inputs.username;
  proto::Authenticate rest = authenticate_message(inputs);
  // The name is encoded separately before the password, so leaving it here would write field 1
  // twice.
  rest.username.reset();
  const ByteView password = inputs.password ? inputs.password->view() : ByteView();
  // One key byte, the length as a varint, then the password: 10 bytes take 12 and 200 bytes take
  // 203. A password that is present but empty still takes 2 bytes; an absent one takes none.
  const std::size_t password_len =
      inputs.password ? 1 + proto::wire::varint_size(password.size()) + password.size() : 0;
  const std::size_t body =
      proto::wire::encoded_len(name) + password_len + proto::wire::encoded_len(rest);
  // Checked before the buffer is allocated and before the length is narrowed to 32 bits for the
  // header.
  MARVEK_TRY_VOID(proto::check_outgoing_length(body));

  // The buffer has its final size from the start, and the writes below go through a bare pointer
  // with no bound. The parts summed above must therefore match exactly what is written; a new
  // field has to appear in both places.
  SecretBytes frame(proto::kControlHeaderSize + body);
  const auto header =
      proto::control_header(proto::type_number(proto::ControlMessageType::Authenticate),
                            static_cast<std::uint32_t>(body));
  std::uint8_t* p = std::copy(header.begin(), header.end(), frame.mutable_view().data());
  p = proto::wire::encode_to(p, name);
  // Must be the same condition as in password_len, or the body would no longer match the length in
  // the header.
  if (inputs.password) {
    *p++ = kPasswordKey;
    p = proto::wire::write_varint(p, password.size());
    p = std::copy(password.begin(), password.end(), p);
  }
  proto::wire::encode_to(p, rest);
  return frame;
}

proto::UserState initial_user_state(bool muted, bool deafened) {
  proto::UserState state;
  // Deafened without muted still sets both flags, so the state is never deaf but unmuted.
  state.self_mute = muted || deafened;
  state.self_deaf = deafened;
  return state;
}

bool relay_only_unprotected(bool relay_only, const std::optional<CapabilityList>& accepted) {
  if (!relay_only) return false;
  return !has_capability(accepted, Capability::Privacy);
}

}  // namespace marvek::session::connection

/*
 * Turns a missing session id or a failed voice key setup into a protocol error.
 */
#include "session/connection/required_values.hpp"

namespace marvek::session::connection {

Result<std::uint32_t, ConnectionError> require_sync_session(const proto::ServerSync& sync) {
  if (!sync.session) return fail(ConnectionError::protocol("ServerSync omitted session"));
  return *sync.session;
}

Result<udp::VoiceCryptState, ConnectionError> require_crypt_state(
    Result<udp::VoiceCryptState, udp::VoiceCryptError> created) {
  // The cause inside `created` is dropped; callers see one text for every bad key.
  if (!created) return fail(ConnectionError::protocol("invalid UDP key"));
  return std::move(*created);
}

}  // namespace marvek::session::connection

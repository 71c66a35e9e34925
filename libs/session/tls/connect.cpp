#include "session/tls/connect.hpp"

namespace marvek::session::tls {

Result<std::string, ConnectionError> handshake_outcome(
    const boost::system::error_code& handshake_error, std::optional<Observation> observed,
    bool pinned) {
  if (handshake_error) {
    if (observed && observed->rejected) {
      return fail(ConnectionError::certificate_confirmation(
          pinned, std::move(observed->fingerprint),
          "invalid peer certificate: " + observed->failure));
    }
    return fail(ConnectionError::tls(handshake_error.message()));
  }
  if (!observed) return fail(ConnectionError::tls("server did not present a certificate"));
  return std::move(observed->fingerprint);
}

}  // namespace marvek::session::tls

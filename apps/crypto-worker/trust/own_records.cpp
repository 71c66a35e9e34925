#include "crypto-worker/trust/own_records.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto-worker/link/own_devices.hpp"
#include "crypto-worker/link/records.hpp"
#include "crypto-worker/trust/servers.hpp"
#include "crypto-worker/trust/values.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"

namespace marvek::crypto_worker::trust {
namespace {

constexpr std::size_t kAccountIdBytes = 16;

// A statement this identity signed for the server's own account.
bool speaks_for_account(const state::ByteString& encoded, const identity::KeyStore& keys,
                        const state::ServerState& server) {
  if (server.account.bytes.size() != kAccountIdBytes) return false;
  auto statement = identity::codec::decode_account_statement(encoded.bytes);
  if (!statement) return false;
  if (!identity::codec::verify_account_statement(*statement, keys.signing_certificate())) {
    return false;
  }
  return std::equal(statement->account.begin(), statement->account.end(),
                    server.account.bytes.begin(), server.account.bytes.end());
}

}  // namespace

Result<void, TrustError> adopt_own_records(state::CryptoWorker& worker, std::string_view server_key,
                                           const state::KtRecordBytes& records, ByteView value) {
  if (!worker.keystore) return {};
  const identity::KeyStore& keys = *worker.keystore;

  // The stored devices first, so that of two certificates with one key epoch the known one stays.
  std::vector<identity::DeviceCertificate> candidates =
      link::decode_device_certificates(worker.identity.own_devices);
  for (auto& device : link::decode_device_certificates(records.devices)) {
    candidates.push_back(std::move(device));
  }
  const std::uint64_t now_s = worker.now_ms() / 1000;
  const auto devices = link::own_device_set(keys, candidates, now_s);
  link::set_own_devices(worker.identity, devices);

  state::ServerState& server = *MARVEK_TRY(find_server(worker.identity, server_key));
  // A binding replaces the statement; a lookup only fills the place of a missing one.
  if (server.statement.bytes.empty() && speaks_for_account(records.statement, keys, server)) {
    server.statement = records.statement;
  }
  queue_pending_value(server.published, value);
  return {};
}

}  // namespace marvek::crypto_worker::trust

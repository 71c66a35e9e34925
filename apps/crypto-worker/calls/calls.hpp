#pragma once

// The Call request: the keys of the one call the desktop is in. The worker parses the call link,
// answers the forwarding unit's admission challenge, runs the publisher's and the subscriptions'
// key exchange and writes every media key the RTC worker needs as a record into the endpoint;
// the desktop only relays opaque messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "crypto-worker/calls/call_state.hpp"
#include "crypto-worker/state/state.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::calls {

inline constexpr std::string_view kNoOpenCall = "no open call";
inline constexpr std::string_view kGenerationInUse = "call generation is already in use";
inline constexpr std::string_view kStaleGeneration = "stale call generation";
inline constexpr std::string_view kInvalidAction = "invalid call action";
inline constexpr std::string_view kInvalidPublisher = "invalid call publisher";
inline constexpr std::string_view kInvalidSubscription = "invalid call subscription";
inline constexpr std::string_view kNoLocalPublisher = "call has no local publisher";
inline constexpr std::string_view kDirectDisabled = "direct signaling disabled";
inline constexpr std::string_view kUnknownPublisher = "unknown call publisher";
inline constexpr std::string_view kStaleMediaGeneration = "stale call media generation";
inline constexpr std::string_view kEndpointCommitted = "call media endpoint is already committed";
inline constexpr std::string_view kInvalidEndpoint = "invalid call media endpoint";
inline constexpr std::string_view kUnboundedWrites = "cannot bound call media writes";

inline constexpr std::size_t kMaxSubscriptions = 48;
inline constexpr std::uint64_t kReleaseAfter = 500;
inline constexpr std::uint64_t kCommitAfter = 1'000;
inline constexpr std::uint64_t kRekeyEvery = 900'000;

// Takes the descriptor over (closing it on every refusal). On success its reading side is shut,
// writes are bounded to 100 ms and it becomes the call's RTC media endpoint.
ipc::records::crypto::CryptoReply attach_media_endpoint(state::CryptoWorker& worker,
                                                        std::uint64_t generation,
                                                        UniqueFd endpoint);

// The call reply, or the error text the request loop turns into the error reply. The clock is
// read once.
Result<ipc::records::crypto::CryptoReply, std::string> handle_call(
    state::CryptoWorker& worker, ipc::records::crypto::request::Call&& request);

// The staged key and epoch, if a rekey was staged; its undelivered messages are dropped.
std::optional<stream::exchange::EpochKey> take_call_exchange(
    stream::exchange::PublisherExchange& publisher);

}  // namespace marvek::crypto_worker::calls

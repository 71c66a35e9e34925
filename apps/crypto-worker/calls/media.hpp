#pragma once

// The call keys' only way out of the worker: 56-byte media-epoch records written to the RTC
// worker's endpoint, a connected Unix stream socket whose reading side is shut.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto-worker/calls/call_state.hpp"
#include "stream/lib.hpp"

namespace marvek::crypto_worker::calls {

inline constexpr std::size_t kMediaRecordSize = 56;
inline constexpr int kSendTimeoutMs = 100;

enum class RecordKind : std::uint8_t { Own = 1, Subscribed = 2, Retire = 3 };

inline constexpr std::string_view kEndpointClosed = "RTC media endpoint closed";
inline constexpr std::string_view kInvalidRecord = "invalid media epoch record";

// The record bytes; no rule is checked here.
std::array<std::uint8_t, kMediaRecordSize> encode_media_epoch_record(RecordKind kind,
                                                                     std::uint64_t generation,
                                                                     std::uint64_t peer,
                                                                     std::uint32_t epoch,
                                                                     const stream::Key32& key);

// Without an endpoint nothing is written. A record that breaks the rules (a zero generation or
// peer, an own or subscribed key of epoch 0, a retirement with an epoch or a key) is refused with
// "invalid media epoch record" and the endpoint stays: such a record can come from what a call
// peer sent, and must not cost this device its media keys for the rest of the call. A failed
// write closes the endpoint and fails with "RTC media endpoint closed"; later records of the call
// are then skipped. The key is wiped in every case.
Result<void, std::string> write_media_epoch_record(OpenCall& call, std::uint64_t generation,
                                                   std::uint64_t peer, std::uint32_t epoch,
                                                   stream::Key32 key, RecordKind kind);

}  // namespace marvek::crypto_worker::calls

#pragma once

// The transfer worker's protocol: the requests the desktop writes (one task, then possibly a
// stop) and the events the worker writes back, one per worker frame. The variant order and the
// field order below are the format on both ends.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::transfer {

namespace request {

// Send the file the worker was given at its start.
struct Offer {
  std::string name;  // shown to the receiver
  std::string rendezvous;
  std::string relay;
  bool direct = false;
  friend bool operator==(const Offer&, const Offer&) = default;
};
BOOST_DESCRIBE_STRUCT(Offer, (), (name, rendezvous, relay, direct))

// Receive the file announced under `code`, accepting at most `max_bytes`.
struct Receive {
  std::string code;
  std::uint64_t max_bytes = 0;
  std::string rendezvous;
  std::string relay;
  bool direct = false;
  friend bool operator==(const Receive&, const Receive&) = default;
};
BOOST_DESCRIBE_STRUCT(Receive, (), (code, max_bytes, rendezvous, relay, direct))

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
BOOST_DESCRIBE_STRUCT(Stop, (), ())

}  // namespace request

using TransferRequest = std::variant<request::Offer, request::Receive, request::Stop>;

namespace event {

// A wormhole code was allocated; the newest replaces earlier ones.
struct Code {
  std::string code;
  friend bool operator==(const Code&, const Code&) = default;
};
BOOST_DESCRIBE_STRUCT(Code, (), (code))

struct Started {
  std::uint32_t transfer = 0;
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const Started&, const Started&) = default;
};
BOOST_DESCRIBE_STRUCT(Started, (), (transfer, name, size))

struct Progress {
  std::uint32_t transfer = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};
BOOST_DESCRIBE_STRUCT(Progress, (), (transfer, done, total))

// Received file bytes as standard base64 text.
struct Data {
  std::string base64;
  friend bool operator==(const Data&, const Data&) = default;
};
BOOST_DESCRIBE_STRUCT(Data, (), (base64))

struct Finished {
  std::uint32_t transfer = 0;
  friend bool operator==(const Finished&, const Finished&) = default;
};
BOOST_DESCRIBE_STRUCT(Finished, (), (transfer))

// `transfer`: the peer whose transfer failed, none for a failed code allocation or wait, 0 for
// the whole worker.
struct Failed {
  std::optional<std::uint32_t> transfer;
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (transfer, message))

}  // namespace event

using TransferEvent = std::variant<event::Code, event::Started, event::Progress, event::Data,
                                   event::Finished, event::Failed>;

// Frame limit of the transfer channel, both directions.
inline constexpr std::size_t kTransferFrameLimit = framing::limits::kTransfer;
// Every request frame carries id 1, every event frame id 0; neither is answered.
inline constexpr std::uint64_t kRequestId = 1;
inline constexpr std::uint64_t kEventId = 0;

// Whole frames, length prefix included; TooLarge past the frame limit.
Result<Bytes, WorkerFrameError> encode_request_frame(const TransferRequest& request);
Result<Bytes, WorkerFrameError> encode_event_frame(const TransferEvent& event);

// Payloads: frame version 2, the request id (read and not checked), one message and nothing
// after it.
Result<framing::DecodedFrame<TransferRequest>, WorkerFrameError> decode_request_frame(
    ByteView payload);
Result<framing::DecodedFrame<TransferEvent>, WorkerFrameError> decode_event_frame(ByteView payload);

}  // namespace marvek::ipc::transfer

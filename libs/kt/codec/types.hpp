#pragma once

// The records every key-transparency check rests on: the id that names a log, a log's signed
// root at an epoch, the log's public description, and a pair of conflicting heads.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace marvek::kt {

using Hash = std::array<std::uint8_t, 32>;

// SHA-256 over a label and a log's canonical descriptor.
struct LogId {
  std::array<std::uint8_t, 32> bytes{};

  // "LogId(" + the first 8 bytes in lower-case hex + "…)".
  std::string to_text() const;

  friend bool operator==(const LogId&, const LogId&) = default;
};

// The highest epoch a head may name.
inline constexpr std::uint64_t kMaxEpoch = std::uint64_t{1} << 48;
inline constexpr std::size_t kMaxHeadSignature = 64;

// A log's signed root at one epoch. Whether the signature was checked is not recorded here.
struct SignedHead {
  LogId log_id;
  std::uint64_t epoch = 0;
  Hash root{};
  std::uint64_t issued_at_ms = 0;
  Bytes signature;  // at most 64 bytes

  friend bool operator==(const SignedHead&, const SignedHead&) = default;
};

// A log's public description. The suite and the signature scheme have one allowed value each
// and are not kept.
struct LogDescriptor {
  std::array<std::uint8_t, 32> signing_key{};  // Ed25519
  Bytes suite_params;                          // the directory's 32-byte VRF public key

  friend bool operator==(const LogDescriptor&, const LogDescriptor&) = default;
};

enum class EvidenceKind : std::uint8_t {
  TwoRoots = 1,   // two roots for one epoch: first = the stored head, second = the new one
  TimeOrder = 2,  // a lower epoch signed after a higher one: first = the lower epoch
};

// Two signed heads that together prove a log's misbehaviour.
struct HeadEvidence {
  EvidenceKind kind = EvidenceKind::TwoRoots;
  SignedHead first;
  SignedHead second;

  friend bool operator==(const HeadEvidence&, const HeadEvidence&) = default;
};

// A checkpoint note with the inclusion proof of the server's head (type 9); the note is parsed
// apart.
struct WitnessedCheckpoint {
  Bytes note;
  std::vector<Hash> hashes;  // from the leaf upwards

  friend bool operator==(const WitnessedCheckpoint&, const WitnessedCheckpoint&) = default;
};

}  // namespace marvek::kt

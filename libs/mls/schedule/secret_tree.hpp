#pragma once

// The secret tree of an epoch and the per-sender hash ratchets it seeds. A receiving ratchet
// takes generations out of order within a tolerance behind the newest one it has seen, and up to
// a maximum distance ahead of the next one; each generation's key opens one message only.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/schedule/error.hpp"
#include "mls/suite/cipher_suite.hpp"

namespace marvek::mls {

struct RatchetConfig {
  std::uint32_t out_of_order_tolerance = 5;
  std::uint32_t maximum_forward_distance = 1000;
};

enum class RatchetKind : std::uint8_t { Handshake, Application };

struct KeyAndNonce {
  std::uint32_t generation = 0;
  SecretBytes key;
  SecretBytes nonce;
};

class SenderRatchet {
 public:
  SenderRatchet(const CipherSuite& suite, SecretBytes secret, RatchetConfig config);

  // The sender's side: the key of the next generation, which is then used up.
  Result<KeyAndNonce, ScheduleError> next();
  // The receiver's side: the key of `generation`, at most once.
  Result<KeyAndNonce, ScheduleError> get(std::uint32_t generation);

  // The generation of the current chain secret (the lowest one not yet derived).
  std::uint32_t next_generation() const noexcept { return generation_; }

  // A copy of the whole state, so that a receiver can put the ratchet back when the message
  // whose key it took turns out not to be genuine.
  SenderRatchet clone() const;

  // The whole state, for storage: chain secret, generation and the keys kept for late messages.
  Result<void, CodecError> write_state(codec::Writer& writer) const;
  static Result<SenderRatchet, CodecError> read_state(const CipherSuite& suite,
                                                      RatchetConfig config, codec::Reader& reader);

 private:
  Result<KeyAndNonce, ScheduleError> derive_current() const;
  Result<void, ScheduleError> advance();

  const CipherSuite* suite_;
  SecretBytes secret_;
  std::uint32_t generation_ = 0;
  RatchetConfig config_;
  std::map<std::uint32_t, KeyAndNonce> retained_;
};

class SecretTree {
 public:
  // `leaves` is the group's tree size (a power of two).
  SecretTree(const CipherSuite& suite, SecretBytes encryption_secret, std::uint32_t leaves,
             RatchetConfig config);

  // The ratchet of `leaf`, made the first time it is asked for (the node secrets on its way from
  // the root are then dropped as soon as both children exist).
  Result<SenderRatchet*, ScheduleError> ratchet(std::uint32_t leaf, RatchetKind kind);

  // The node secrets still held and every ratchet made so far, for storage; reading replaces
  // this tree's state with the stored one.
  Result<void, CodecError> write_state(codec::Writer& writer) const;
  Result<void, CodecError> read_state(codec::Reader& reader);

 private:
  struct LeafRatchets {
    SenderRatchet handshake;
    SenderRatchet application;
  };

  const CipherSuite* suite_;
  std::uint32_t leaves_;
  RatchetConfig config_;
  std::vector<std::optional<SecretBytes>> nodes_;
  std::map<std::uint32_t, LeafRatchets> ratchets_;
};

}  // namespace marvek::mls

#pragma once

// The server-certificate check of one connection attempt. A pinned fingerprint replaces
// validation entirely (no chain, date or name check); without a pin the certificate must chain to
// one of the fixed public roots, be valid now, be meant for TLS servers and name the server. The
// handshake signature is checked by the TLS layer either way, so a pinned server still has to
// hold the certificate's key.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

struct x509_store_st;
struct x509_store_ctx_st;

namespace marvek::session::tls {

// Lower-case hexadecimal SHA-256 of a certificate's DER encoding: 64 characters.
std::string fingerprint(ByteView der);

// Byte-wise equal ignoring ASCII letter case; lengths must match.
bool pin_matches(std::string_view pin, std::string_view fingerprint) noexcept;

inline constexpr std::string_view kPinChanged = "the pinned server certificate has changed";

// What the verifier saw in the last handshake.
struct Observation {
  std::string fingerprint;
  bool rejected = false;
  // Why it was rejected; empty when accepted.
  std::string failure;
};

// Shared between the verifier and the connect task, filled once per handshake.
class ObservedSlot {
 public:
  void store(Observation observation) {
    std::lock_guard lock(mutex_);
    value_ = std::move(observation);
  }
  std::optional<Observation> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<Observation> value_;
};

// The trust anchors, shared read-only by every attempt that uses them.
class TrustAnchors {
 public:
  // The fixed public roots built into the program; parsed once.
  static std::shared_ptr<const TrustAnchors> public_roots();
  // Every certificate of `pems` that parses; one that does not is left out.
  static std::shared_ptr<const TrustAnchors> parsable_pem(std::span<const std::string_view> pems);
  // Other anchors (tests); fails with the TLS layer's text when a certificate does not parse.
  static Result<std::shared_ptr<const TrustAnchors>, std::string> from_pem(
      std::span<const std::string_view> pems);

  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  std::size_t size() const noexcept { return count_; }
  // A new reference to the store, for one TLS context.
  x509_store_st* share_store() const;

 private:
  TrustAnchors() = default;
  x509_store_st* store_ = nullptr;
  std::size_t count_ = 0;
};

struct Verifier {
  std::optional<std::string> pin;
  std::shared_ptr<ObservedSlot> observed;

  // The TLS layer's certificate check for one handshake: the context carries the server's chain,
  // the trust anchors and the expected name. Returns 1 to accept, 0 to fail the handshake.
  int verify(x509_store_ctx_st* context) const;
};

}  // namespace marvek::session::tls

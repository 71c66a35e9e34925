#pragma once

// The keyed wormhole: a mailbox on the rendezvous server shared by two sides, the symmetric
// SPAKE2 exchange over the code, the version phase that confirms the key, and the numbered
// application phases, each in a secretbox under a key of its side and phase.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/pake/spake2.hpp"
#include "wormhole/code/code.hpp"
#include "wormhole/error/wormhole_error.hpp"
#include "wormhole/mailbox/client.hpp"

namespace marvek::wormhole {

// The application identifier of the published file-transfer tools.
inline constexpr std::string_view kTransferAppId = "lothar.com/wormhole/text-or-file-xfer";

// How long `establish` waits for the peer's version once the peer's key exchange message came: a
// peer that has it answers at once, and one that never does would hold its caller for ever.
inline constexpr std::chrono::milliseconds kVersionPatience{60'000};

struct AppConfig {
  std::string appid = std::string(kTransferAppId);
  std::string rendezvous;  // ws:// or wss:// URL
  json::Value app_versions = json::Value::object();
  // How long the rendezvous server may stay silent before its connection counts as lost.
  std::chrono::milliseconds rendezvous_silence = mailbox::kSilenceLimit;
};

// HKDF-SHA256 of `key` with `purpose` as its info and no salt.
Result<SecretBytes, WormholeError> derive(ByteView key, ByteView purpose, std::size_t length);

class Wormhole {
 public:
  // Connects, allocates a nameplate and sends its claim; the code has `words` random words from
  // the standard list. The claim's answer is taken, and the mailbox opened, by `establish`.
  static Result<Wormhole, WormholeError> allocate(const AppConfig& config, std::size_t words);
  // Connects with a known code: the nameplate must be claimed already (NameplateUnclaimed else),
  // as the server's nameplate list shows, or, from a server that lists none, as the peer's key
  // exchange message in its mailbox shows; claims it and opens its mailbox. The key exchange is
  // `establish`.
  static Result<Wormhole, WormholeError> join(const AppConfig& config, const code::Code& code);

  // Gives back the code of a wormhole of `side` that waits in `establish` on another thread,
  // over a connection of its own: the claim, made again by the same side, names its mailbox; the
  // nameplate is released and the mailbox closed "lonely", so that nobody finds the code and
  // meets a sender that is gone. Waits at most `patience` for the server.
  static Result<void, WormholeError> withdraw(const AppConfig& config, std::string_view side,
                                              std::string_view nameplate,
                                              std::chrono::milliseconds patience);

  Wormhole(Wormhole&&) noexcept;
  Wormhole& operator=(Wormhole&&) noexcept;
  ~Wormhole();

  const code::Code& code() const noexcept { return code_; }
  const std::string& side() const noexcept { return side_; }
  const json::Value& peer_versions() const noexcept { return peer_versions_; }

  // Sends the PAKE message, waits for the peer's, derives the key, sends the version phase and
  // waits for the peer's: WrongCode when it does not open. The wait for the peer's PAKE has no
  // limit (nobody may have used the code yet); the wait for its version lasts at most
  // `version_patience` from the PAKE's arrival, PeerSilent after it. The nameplate is released
  // by `close`.
  Result<void, WormholeError> establish(
      std::chrono::milliseconds version_patience = kVersionPatience);

  // The next application phase: phases are sent 0, 1, 2, ... and delivered in that order. A
  // receive with a deadline that passes first fails with PeerSilent, and the connection is shut.
  Result<void, WormholeError> send(ByteView plaintext);
  Result<Bytes, WormholeError> receive(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  Result<void, WormholeError> send_json(const json::Value& value);
  Result<json::Value, WormholeError> receive_json(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // A key for another purpose, from the shared key.
  Result<SecretBytes, WormholeError> derive_key(std::string_view purpose, std::size_t length) const;

  // Releases the nameplate and closes the mailbox with `mood`; errors are not reported.
  void close(std::string_view mood);
  // Shuts the connection down from another thread.
  void abort();

 private:
  Wormhole() = default;
  Result<void, WormholeError> claim();
  Result<void, WormholeError> release();
  // Takes the claim's answer, once, and opens the mailbox it names.
  Result<void, WormholeError> open_mailbox();
  Result<void, WormholeError> pump();
  // From the peer's PAKE: derives the key, sends our version, waits for the peer's and opens it.
  Result<void, WormholeError> confirm();
  // The next numbered phase, however long it takes.
  Result<Bytes, WormholeError> next_phase();
  Result<void, WormholeError> on_message(mailbox::server::Message m);
  Result<void, WormholeError> add(std::string_view phase, ByteView body);
  Result<Bytes, WormholeError> seal(std::string_view side, std::string_view phase,
                                    ByteView plaintext) const;
  Result<Bytes, WormholeError> open(std::string_view side, std::string_view phase,
                                    ByteView body) const;

  AppConfig config_;
  std::optional<mailbox::Client> client_;
  std::string side_;
  code::Code code_;
  std::string mailbox_;
  std::optional<crypto::spake2::Exchange> exchange_;
  std::optional<Bytes> peer_pake_;
  std::optional<SecretArray<32>> key_;
  std::optional<std::string> peer_side_;
  std::map<std::uint64_t, Bytes> sealed_early_;  // numbered phases that came before the key
  std::optional<Bytes> peer_version_body_;
  bool claimed_ = false;  // a nameplate claim not released yet
  bool opened_ = false;
  bool confirmed_ = false;
  bool closed_ = false;
  json::Value peer_versions_;
  std::uint64_t next_out_ = 0;
  std::uint64_t next_in_ = 0;
};

}  // namespace marvek::wormhole

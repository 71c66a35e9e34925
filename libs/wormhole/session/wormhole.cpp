#include "wormhole/session/wormhole.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "crypto/hash/hkdf.hpp"
#include "crypto/sha2.hpp"

namespace marvek::wormhole {

namespace {

using mailbox::ServerMessage;
namespace server = mailbox::server;

// How far past the next phase we read a peer's numbered message may be: a transfer has at most
// a few in flight.
constexpr std::uint64_t kPhasesAhead = 16;

std::optional<std::uint64_t> phase_number(std::string_view phase) {
  if (phase.empty() || phase.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(phase.data(), phase.data() + phase.size(), n);
  if (ec != std::errc() || end != phase.data() + phase.size()) return std::nullopt;
  return n;
}

WormholeError from_server(const server::Error& e) {
  if (e.error == "crowded" || e.error == "reclaimed") return WormholeError::nameplate_unclaimed();
  return WormholeError::server(e.error);
}

// The server's next message of kind T, past any other; its refusal is the error.
template <typename T>
Result<T, WormholeError> answer(mailbox::Client& client) {
  for (;;) {
    ServerMessage m = MARVEK_TRY(client.next());
    if (auto* e = std::get_if<server::Error>(&m)) return fail(from_server(*e));
    if (auto* wanted = std::get_if<T>(&m)) return std::move(*wanted);
  }
}

// Shuts the mailbox connection once `deadline` passes, so that a read the peer never answers
// returns. `dismiss` ends the watch and tells whether it fired; the connection is then of no
// more use.
class Watchdog {
 public:
  Watchdog(mailbox::Client& client, std::chrono::steady_clock::time_point deadline)
      : thread_([this, &client, deadline] {
          std::unique_lock lock(mutex_);
          if (dismissed_cv_.wait_until(lock, deadline, [this] { return dismissed_; })) return;
          fired_ = true;
          client.abort();
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { (void)dismiss(); }

  bool dismiss() {
    {
      std::lock_guard lock(mutex_);
      dismissed_ = true;
    }
    dismissed_cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable dismissed_cv_;
  bool dismissed_ = false;
  bool fired_ = false;  // read once the thread is joined
  std::thread thread_;  // last: it starts once the rest exists
};

}  // namespace

Result<SecretBytes, WormholeError> derive(ByteView key, ByteView purpose, std::size_t length) {
  SecretBytes out(length);
  if (!crypto::hkdf_sha256(crypto::HkdfMode::ExtractAndExpand, key, {}, purpose,
                           out.mutable_view())) {
    return fail(WormholeError::protocol("key derivation failed"));
  }
  return out;
}

namespace {

Result<SecretBytes, WormholeError> phase_key(ByteView key, std::string_view side,
                                             std::string_view phase) {
  const auto side_hash = crypto::sha256({as_bytes(side)});
  const auto phase_hash = crypto::sha256({as_bytes(phase)});
  const ByteView prefix = as_bytes("wormhole:phase:");
  Bytes info(prefix.begin(), prefix.end());
  info.insert(info.end(), side_hash.begin(), side_hash.end());
  info.insert(info.end(), phase_hash.begin(), phase_hash.end());
  return derive(key, info, crypto_secretbox_KEYBYTES);
}

}  // namespace

Wormhole::Wormhole(Wormhole&&) noexcept = default;
Wormhole& Wormhole::operator=(Wormhole&&) noexcept = default;
Wormhole::~Wormhole() = default;

namespace {

std::string random_side() {
  std::array<std::uint8_t, 8> bytes{};
  (void)fill_random(bytes);
  return mailbox::to_hex(bytes);
}

}  // namespace

Result<Wormhole, WormholeError> Wormhole::allocate(const AppConfig& config, std::size_t words) {
  Wormhole w;
  w.config_ = config;
  w.side_ = random_side();
  w.client_.emplace(MARVEK_TRY(mailbox::Client::connect(config.rendezvous, config.appid, w.side_,
                                                        config.rendezvous_silence)));
  MARVEK_TRY_VOID(w.client_->send("allocate"));
  std::string nameplate;
  while (nameplate.empty()) nameplate = MARVEK_TRY(answer<server::Allocated>(*w.client_)).nameplate;
  Bytes random(words);
  if (!fill_random(random)) return fail(WormholeError::protocol("no random source"));
  w.code_ = code::make(std::move(nameplate), random);
  // The code can go out while the claim is on its way: nobody can use it before the server has
  // read the claim, and `establish` takes the answer (or its refusal) before anything else.
  MARVEK_TRY_VOID(w.claim());
  return w;
}

Result<Wormhole, WormholeError> Wormhole::join(const AppConfig& config, const code::Code& code) {
  Wormhole w;
  w.config_ = config;
  w.side_ = random_side();
  w.code_ = code;
  w.client_.emplace(MARVEK_TRY(mailbox::Client::connect(config.rendezvous, config.appid, w.side_,
                                                        config.rendezvous_silence)));
  // A code whose nameplate nobody holds was used already or never allocated: claiming it would
  // wait for a sender that never comes. The claim follows the list at once, since the server
  // answers in order; one that made a nameplate nobody held gives it back.
  MARVEK_TRY_VOID(w.client_->send("list"));
  MARVEK_TRY_VOID(w.claim());
  const std::vector<std::string> ids = MARVEK_TRY(answer<server::Nameplates>(*w.client_)).ids;
  const bool listed = std::ranges::find(ids, code.nameplate) != ids.end();
  if (!listed && !ids.empty()) {
    (void)w.release();
    return fail(WormholeError::nameplate_unclaimed());
  }
  MARVEK_TRY_VOID(w.open_mailbox());
  if (!listed) {
    // An empty list: a server may keep its nameplates to itself. The code is someone's only if
    // their key exchange message waits in the mailbox, which the server replays before it
    // answers a ping sent after the open.
    json::Value ping = json::Value::object();
    ping["ping"] = 0;
    MARVEK_TRY_VOID(w.client_->send("ping", std::move(ping)));
    for (;;) {
      ServerMessage m = MARVEK_TRY(w.client_->next());
      if (auto* e = std::get_if<server::Error>(&m)) return fail(from_server(*e));
      if (auto* message = std::get_if<server::Message>(&m)) {
        MARVEK_TRY_VOID(w.on_message(std::move(*message)));
      }
      if (auto* other = std::get_if<server::Other>(&m); other != nullptr && other->type == "pong")
        break;
    }
    if (!w.peer_pake_) {
      w.close("lonely");
      return fail(WormholeError::nameplate_unclaimed());
    }
  }
  return w;
}

Result<void, WormholeError> Wormhole::withdraw(const AppConfig& config, std::string_view side,
                                               std::string_view nameplate,
                                               std::chrono::milliseconds patience) {
  const auto until = clock::steady_now() + patience;
  mailbox::Client client =
      MARVEK_TRY(mailbox::Client::connect(config.rendezvous, config.appid, side, patience));
  Watchdog watchdog(client, until);
  auto given_back = [&]() -> Result<void, WormholeError> {
    json::Value claim = json::Value::object();
    claim["nameplate"] = std::string(nameplate);
    MARVEK_TRY_VOID(client.send("claim", std::move(claim)));
    const server::Claimed claimed = MARVEK_TRY(answer<server::Claimed>(client));
    json::Value release = json::Value::object();
    release["nameplate"] = std::string(nameplate);
    MARVEK_TRY_VOID(client.send("release", std::move(release)));
    MARVEK_TRY(answer<server::Released>(client));
    json::Value close = json::Value::object();
    close["mailbox"] = claimed.mailbox;
    close["mood"] = std::string("lonely");
    MARVEK_TRY_VOID(client.send("close", std::move(close)));
    MARVEK_TRY(answer<server::Closed>(client));
    return {};
  }();
  if (watchdog.dismiss()) return fail(WormholeError::rendezvous("the server stopped answering"));
  return given_back;
}

Result<void, WormholeError> Wormhole::claim() {
  json::Value claim = json::Value::object();
  claim["nameplate"] = code_.nameplate;
  MARVEK_TRY_VOID(client_->send("claim", std::move(claim)));
  claimed_ = true;
  return {};
}

Result<void, WormholeError> Wormhole::release() {
  if (!claimed_) return {};
  claimed_ = false;
  json::Value release = json::Value::object();
  release["nameplate"] = code_.nameplate;
  return client_->send("release", std::move(release));
}

Result<void, WormholeError> Wormhole::open_mailbox() {
  if (opened_) return {};
  while (mailbox_.empty()) mailbox_ = MARVEK_TRY(answer<server::Claimed>(*client_)).mailbox;
  json::Value open = json::Value::object();
  open["mailbox"] = mailbox_;
  MARVEK_TRY_VOID(client_->send("open", std::move(open)));
  opened_ = true;
  return {};
}

Result<void, WormholeError> Wormhole::add(std::string_view phase, ByteView body) {
  json::Value fields = json::Value::object();
  fields["phase"] = std::string(phase);
  fields["body"] = mailbox::to_hex(body);
  return client_->send("add", std::move(fields));
}

Result<Bytes, WormholeError> Wormhole::seal(std::string_view side, std::string_view phase,
                                            ByteView plaintext) const {
  const SecretBytes k = MARVEK_TRY(phase_key(key_->view(), side, phase));
  Bytes out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plaintext.size());
  if (!fill_random(std::span<std::uint8_t>(out.data(), crypto_secretbox_NONCEBYTES))) {
    return fail(WormholeError::protocol("no random source"));
  }
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, plaintext.data(),
                        plaintext.size(), out.data(), k.view().data());
  return out;
}

Result<Bytes, WormholeError> Wormhole::open(std::string_view side, std::string_view phase,
                                            ByteView body) const {
  if (body.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail(WormholeError::wrong_code());
  }
  const SecretBytes k = MARVEK_TRY(phase_key(key_->view(), side, phase));
  Bytes out(body.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(out.data(), body.data() + crypto_secretbox_NONCEBYTES,
                                 body.size() - crypto_secretbox_NONCEBYTES, body.data(),
                                 k.view().data()) != 0) {
    return fail(WormholeError::wrong_code());
  }
  return out;
}

Result<void, WormholeError> Wormhole::on_message(server::Message m) {
  if (m.side == side_) return {};                      // our own, echoed
  if (peer_side_ && *peer_side_ != m.side) return {};  // a third side is ignored
  if (m.phase == "pake") {
    if (!peer_pake_) {
      peer_side_ = m.side;
      peer_pake_ = std::move(m.body);
    }
    return {};
  }
  if (m.phase == "version") {
    if (!peer_version_body_) peer_version_body_ = std::move(m.body);
    return {};
  }
  if (const auto n = phase_number(m.phase)) {
    // A peer has a message or two in flight: more that far ahead of what we read would only
    // pile up here.
    if (*n >= next_in_ + kPhasesAhead) {
      return fail(WormholeError::protocol("the peer's messages run too far ahead"));
    }
    if (*n >= next_in_ && !sealed_early_.contains(*n)) {
      sealed_early_.emplace(*n, std::move(m.body));
    }
  }
  return {};
}

Result<void, WormholeError> Wormhole::pump() {
  ServerMessage m = MARVEK_TRY(client_->next());
  if (auto* msg = std::get_if<server::Message>(&m)) return on_message(std::move(*msg));
  if (auto* e = std::get_if<server::Error>(&m)) {
    // An answer to a release or close that raced the peer's is of no concern.
    if (e->orig_type == "release" || e->orig_type == "close") return {};
    return fail(from_server(*e));
  }
  return {};
}

Result<void, WormholeError> Wormhole::establish(std::chrono::milliseconds version_patience) {
  MARVEK_TRY_VOID(open_mailbox());
  const std::string password = code_.text();
  {
    auto e = crypto::spake2::Exchange::start_symmetric(as_bytes(password), as_bytes(config_.appid));
    if (!e) return fail(WormholeError::protocol("key exchange could not start"));
    exchange_.emplace(std::move(*e));
  }
  json::Value pake = json::Value::object();
  pake["pake_v1"] = mailbox::to_hex(exchange_->message());
  const std::string pake_text = pake.dump();
  MARVEK_TRY_VOID(add("pake", as_bytes(pake_text)));

  while (!peer_pake_) MARVEK_TRY_VOID(pump());
  // A peer whose key exchange message is here has all it needs for its version: the wait for it
  // is bounded, unlike the wait for someone to use the code.
  Watchdog watchdog(*client_, clock::steady_now() + version_patience);
  auto confirmed = confirm();
  if (watchdog.dismiss()) return fail(WormholeError::peer_silent());
  return confirmed;
}

Result<void, WormholeError> Wormhole::confirm() {
  {
    auto body = json::parse(
        std::string_view(reinterpret_cast<const char*>(peer_pake_->data()), peer_pake_->size()));
    if (!body || !body->is_object() || !body->contains("pake_v1") ||
        !(*body)["pake_v1"].is_string()) {
      return fail(WormholeError::protocol("the peer's key exchange message is malformed"));
    }
    const Bytes message = MARVEK_TRY(mailbox::from_hex((*body)["pake_v1"].get<std::string>()));
    auto key = exchange_->finish(message);
    if (!key) return fail(WormholeError::protocol("the peer's key exchange message is invalid"));
    key_.emplace(std::move(*key));
  }
  exchange_.reset();
  // The nameplate goes back with the close: the server answers one command at a time, and a
  // release sent now would hold back the version and every phase after it.
  json::Value version = json::Value::object();
  version["app_versions"] = config_.app_versions;
  const std::string version_text = version.dump();
  const Bytes sealed = MARVEK_TRY(seal(side_, "version", as_bytes(version_text)));
  MARVEK_TRY_VOID(add("version", sealed));

  while (!peer_version_body_) MARVEK_TRY_VOID(pump());
  auto opened = open(*peer_side_, "version", *peer_version_body_);
  if (!opened) {
    close("scary");
    return fail(std::move(opened).error());
  }
  confirmed_ = true;
  auto parsed =
      json::parse(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
  if (parsed && parsed->is_object() && parsed->contains("app_versions")) {
    peer_versions_ = (*parsed)["app_versions"];
  }
  return {};
}

Result<void, WormholeError> Wormhole::send(ByteView plaintext) {
  const std::string phase = std::to_string(next_out_++);
  const Bytes sealed = MARVEK_TRY(seal(side_, phase, plaintext));
  return add(phase, sealed);
}

Result<Bytes, WormholeError> Wormhole::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline || sealed_early_.contains(next_in_)) return next_phase();
  Watchdog watchdog(*client_, *deadline);
  auto got = next_phase();
  if (watchdog.dismiss()) return fail(WormholeError::peer_silent());
  return got;
}

Result<Bytes, WormholeError> Wormhole::next_phase() {
  for (;;) {
    if (auto it = sealed_early_.find(next_in_); it != sealed_early_.end()) {
      auto opened = open(*peer_side_, std::to_string(next_in_), it->second);
      sealed_early_.erase(it);
      if (!opened) {
        close("scary");
        return fail(std::move(opened).error());
      }
      ++next_in_;
      return std::move(*opened);
    }
    MARVEK_TRY_VOID(pump());
  }
}

Result<void, WormholeError> Wormhole::send_json(const json::Value& value) {
  const std::string text = value.dump();
  return send(as_bytes(text));
}

Result<json::Value, WormholeError> Wormhole::receive_json(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  const Bytes bytes = MARVEK_TRY(receive(deadline));
  auto parsed =
      json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed || !parsed->is_object()) {
    return fail(WormholeError::protocol("the peer's message is not a JSON object"));
  }
  return std::move(*parsed);
}

Result<SecretBytes, WormholeError> Wormhole::derive_key(std::string_view purpose,
                                                        std::size_t length) const {
  if (!key_) return fail(WormholeError::protocol("no key yet"));
  return derive(key_->view(), as_bytes(purpose), length);
}

void Wormhole::close(std::string_view mood) {
  if (closed_ || !client_) return;
  closed_ = true;
  (void)release();
  json::Value fields = json::Value::object();
  fields["mailbox"] = mailbox_;
  fields["mood"] = std::string(mood);
  // The answer is not awaited: the connection stays open until the wormhole is dropped, so the
  // command reaches the server, and a transfer need not wait a round trip for it.
  (void)client_->send("close", std::move(fields));
}

void Wormhole::abort() {
  if (client_) client_->abort();
}

}  // namespace marvek::wormhole

/*
 * Moves one file between two peers: JSON messages over the wormhole settle the name, the size and
 * the connection hints, then the bytes travel as records through a transit pipe. Both directions
 * derive a transit key from the wormhole, connect, and move chunks in a loop while a second thread
 * hashes a copy of each. The receiver ends by sending back its SHA-256, which the sender compares
 * with its own. On the receiving side the offer has to be requested before it is accepted, since
 * that call stores the sender's hints and the offered size.
 */
#include "wormhole/transfer/file.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "wormhole/mailbox/messages.hpp"

namespace marvek::wormhole::transfer {

namespace {

// Largest body of a sent record. A file of 600 KiB (614400 bytes) goes out as 262144, 262144 and
// 90112 bytes.
constexpr std::size_t kChunk = 256 * 1024;
// How long a receiver waits, after its ack, for the sender to end the connection.
constexpr std::chrono::milliseconds kAckPatience{5000};

// Incremental SHA-256 over OpenSSL, whose code uses the processor's SHA instructions.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    // A null context leaves `ok_` false, so the calls below skip OpenSSL and `finish` reports the
    // failure.
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(ByteView bytes) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }
  // Ends the digest and gives back any failure since construction. Call it once: OpenSSL takes no
  // more updates on a finalised context until it is initialised again.
  Result<std::array<std::uint8_t, 32>, WormholeError> finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned n = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) == 1 && n == out.size();
    if (!ok_) return fail(WormholeError::protocol("hashing failed"));
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
};

// SHA-256 on a thread of its own, so hashing overlaps the cipher and the socket: `update` hands
// over a copy of the bytes (into one of a few reused buffers) and returns at once unless all of
// them are still waiting.
class BackgroundSha256 {
 public:
  BackgroundSha256() : thread_([this] { run(); }) {}
  // Pending buffers are still hashed before the thread ends, because `run` looks at the queue, not
  // at the flag, when it decides to return.
  ~BackgroundSha256() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Calls must come from one thread, or in a fixed order: the bytes are hashed in the order their
  // buffers enter the queue.
  void update(ByteView bytes) {
    if (bytes.empty()) return;
    Bytes buffer;
    {
      std::unique_lock lock(mutex_);
      // At most four buffers exist. With chunks of 256 KiB that holds the copies to 1 MiB; when
      // all four are taken, the next update waits until `run` puts one back.
      changed_.wait(lock, [&] { return !spare_.empty() || owned_ < kBuffers; });
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      } else {
        ++owned_;
      }
    }
    // Copied outside the lock, so the hashing thread can take or return buffers meanwhile.
    buffer.assign(bytes.begin(), bytes.end());
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(buffer));
    }
    changed_.notify_all();
  }

  Result<std::array<std::uint8_t, 32>, WormholeError> finish() {
    {
      std::unique_lock lock(mutex_);
      // An empty queue is not enough: `run` takes a buffer out before hashing it, and `busy_`
      // marks that one as unfinished. After the wait `hash_` is idle and can be used from this
      // thread.
      changed_.wait(lock, [&] { return pending_.empty() && !busy_; });
    }
    return hash_.finish();
  }

 private:
  static constexpr std::size_t kBuffers = 4;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !pending_.empty(); });
      if (pending_.empty()) return;
      Bytes buffer = std::move(pending_.front());
      pending_.pop_front();
      busy_ = true;
      lock.unlock();
      // Hashing runs without the lock, so `update` is not held up; `busy_` keeps `finish` away
      // from `hash_` meanwhile.
      hash_.update(buffer);
      lock.lock();
      busy_ = false;
      spare_.push_back(std::move(buffer));
      changed_.notify_all();
    }
  }

  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> pending_;
  std::vector<Bytes> spare_;
  std::size_t owned_ = 0;
  bool busy_ = false;
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the rest exists
};

// Both peers have to derive the transit key from the same purpose string, or their handshakes will
// not match.
std::string transit_purpose(const Wormhole&) {
  return std::string(kTransferAppId) + "/transit-key";
}

// Our relays, then the peer's when direct connections are allowed. Relayed connections alone are
// there to keep our address from other clients, so then we dial our own relays only: a peer's
// hint may name any host.
std::vector<transit::RelayHint> relays_to_dial(const TransitConfig& config,
                                               const transit::PeerTransit& peer) {
  // A relay named by both sides is dialled once: our A with the peer's A and B gives A, B, or just
  // A without direct connections.
  std::vector<transit::RelayHint> out = config.relays;
  if (!config.direct) return out;
  for (const auto& r : peer.relays) {
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

// Fills `listener` only when direct connections are allowed. The caller has to keep it until the
// connection is made, as the hints sent to the peer name its port.
Result<json::Value, WormholeError> our_transit(const TransitConfig& config,
                                               std::optional<transit::Listener>& listener) {
  if (config.direct) listener.emplace(MARVEK_TRY(transit::Listener::open()));
  json::Value message = json::Value::object();
  message["transit"] = transit::transit_message(
      transit::Abilities{config.direct, true},
      listener ? listener->hints() : std::vector<transit::TcpHint>{}, config.relays);
  return message;
}

// The caller checks first that the member exists. An error that is not a string is given as its
// JSON text, so the number 5 becomes "5".
std::string peer_error(const json::Value& v) {
  const auto& e = v["error"];
  return e.is_string() ? e.get<std::string>() : e.dump();
}

}  // namespace

Result<void, WormholeError> send_file(Wormhole& wormhole, const TransitConfig& config,
                                      const ReadAtFn& read, const std::string& name,
                                      std::uint64_t size, const ProgressFn& progress) {
  std::optional<transit::Listener> listener;
  const json::Value transit_message = MARVEK_TRY(our_transit(config, listener));
  MARVEK_TRY_VOID(wormhole.send_json(transit_message));
  json::Value offer = json::Value::object();
  offer["offer"]["file"]["filename"] = name;
  offer["offer"]["file"]["filesize"] = size;
  MARVEK_TRY_VOID(wormhole.send_json(offer));

  std::optional<transit::PeerTransit> peer;
  // One deadline for the whole loop, so messages other than the answer do not extend the wait.
  const auto answer_by = clock::steady_now() + config.answer;
  for (;;) {
    const json::Value m = MARVEK_TRY(wormhole.receive_json(answer_by));
    if (m.contains("error")) {
      wormhole.close("happy");
      return fail(WormholeError::peer(peer_error(m)));
    }
    // Read before the answer, so a message that carries both leaves the loop with the hints
    // stored.
    if (m.contains("transit")) peer.emplace(MARVEK_TRY(transit::parse_transit(m["transit"])));
    if (m.contains("answer")) {
      const auto& answer = m["answer"];
      if (answer.is_object() && answer.contains("file_ack") && answer["file_ack"] == "ok") break;
      wormhole.close("errory");
      return fail(WormholeError::protocol("the receiver's answer is not a file acknowledgement"));
    }
  }
  if (!peer) {
    wormhole.close("errory");
    return fail(WormholeError::protocol("the receiver sent no transit hints"));
  }
  // The options below hold just a view of this key and pointers to the peer's hints and the
  // listener, so all three must outlive `connect`.
  const SecretBytes key = MARVEK_TRY(wormhole.derive_key(transit_purpose(wormhole), 32));
  wormhole.close("happy");

  transit::ConnectOptions options;
  options.role = transit::Role::Sender;
  options.transit_key = key.view();
  options.side = wormhole.side();
  options.ours = transit::Abilities{config.direct, true};
  options.relays = relays_to_dial(config, *peer);
  options.peer = &*peer;
  options.listener = listener ? &*listener : nullptr;
  options.timeout = config.timeout;
  options.idle = config.idle;
  transit::RecordPipe pipe = MARVEK_TRY(transit::connect(options));

  BackgroundSha256 hash;
  progress(0, size);
  std::uint64_t sent = 0;
  while (sent < size) {
    // The minimum is taken in 64 bits, so the cast cannot cut a large remainder short.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - sent));
    // The file is read straight into the record, which is then sealed where it lies.
    const std::span<std::uint8_t> room = pipe.begin_record(want);
    // A short read is fine: the record is cut to `*n` bytes and the next one is read from the new
    // offset.
    auto n = read(sent, room);
    if (!n) return fail(WormholeError::io(std::move(n).error()));
    if (*n == 0)
      return fail(WormholeError::io(
          IoError(IoErrorKind::UnexpectedEnd, "the file ended before its offered size")));
    // Has to come before `end_record`, which may flush and seal these bytes in place, while the
    // hash needs the plain ones. `update` copies them, so the buffer may change afterwards.
    hash.update(ByteView(room.data(), *n));
    MARVEK_TRY_VOID(pipe.end_record(*n));
    sent += *n;
    progress(sent, size);
  }
  // `end_record` writes only once a batch is full, so the tail, or the whole of a small file, can
  // still be queued here.
  MARVEK_TRY_VOID(pipe.flush());
  const auto digest = MARVEK_TRY(hash.finish());

  const Bytes ack_bytes = MARVEK_TRY(pipe.receive());
  auto ack = json::parse(
      std::string_view(reinterpret_cast<const char*>(ack_bytes.data()), ack_bytes.size()));
  if (!ack || !ack->is_object() || !ack->contains("ack") || (*ack)["ack"] != "ok") {
    return fail(WormholeError::protocol("the receiver did not acknowledge the file"));
  }
  // The digest is optional in the acknowledgement: without it the "ok" alone is enough.
  if (ack->contains("sha256") && (*ack)["sha256"] != mailbox::to_hex(digest)) {
    return fail(WormholeError::protocol("the receiver got other bytes than were sent"));
  }
  return {};
}

Result<Offer, WormholeError> Receiver::request_offer() {
  // Our transit goes with the answer: the sender needs it only then, and the server, which
  // handles one command at a time, would hold the offer back behind it.
  for (;;) {
    const json::Value m = MARVEK_TRY(wormhole_.receive_json());
    if (m.contains("error")) {
      wormhole_.close("happy");
      return fail(WormholeError::peer(peer_error(m)));
    }
    // Messages with neither an error nor an offer are passed over, but hints seen on the way are
    // kept for `accept`.
    if (m.contains("transit")) peer_.emplace(MARVEK_TRY(transit::parse_transit(m["transit"])));
    if (!m.contains("offer")) continue;
    const auto& offer = m["offer"];
    if (!offer.is_object() || !offer.contains("file") || !offer["file"].is_object()) {
      json::Value refusal = json::Value::object();
      refusal["error"] = "only single files can be received";
      (void)wormhole_.send_json(refusal);
      wormhole_.close("errory");
      return fail(WormholeError::protocol("the offer is not a file"));
    }
    const auto& file = offer["file"];
    // The size has to be an unsigned JSON number: -1, 1.5 or "12" is refused.
    if (!file.contains("filename") || !file["filename"].is_string() || !file.contains("filesize") ||
        !file["filesize"].is_number_unsigned()) {
      return fail(WormholeError::protocol("the file offer lacks its name or size"));
    }
    offer_.name = file["filename"].get<std::string>();
    offer_.size = file["filesize"].get<std::uint64_t>();
    return offer_;
  }
}

void Receiver::reject() {
  json::Value refusal = json::Value::object();
  refusal["error"] = "transfer rejected";
  (void)wormhole_.send_json(refusal);
  wormhole_.close("happy");
}

Result<void, WormholeError> Receiver::accept(const ProgressFn& progress, Sink& sink) {
  if (!peer_) {
    wormhole_.close("errory");
    return fail(WormholeError::protocol("the sender sent no transit hints"));
  }
  // Transit goes before the answer, because `send_file` stops reading messages at the "file_ack"
  // and fails if it has no hints by then.
  const json::Value transit_message = MARVEK_TRY(our_transit(config_, listener_));
  MARVEK_TRY_VOID(wormhole_.send_json(transit_message));
  json::Value answer = json::Value::object();
  answer["answer"]["file_ack"] = "ok";
  MARVEK_TRY_VOID(wormhole_.send_json(answer));
  const SecretBytes key = MARVEK_TRY(wormhole_.derive_key(transit_purpose(wormhole_), 32));

  transit::ConnectOptions options;
  options.role = transit::Role::Receiver;
  options.transit_key = key.view();
  options.side = wormhole_.side();
  options.ours = transit::Abilities{config_.direct, true};
  options.relays = relays_to_dial(config_, *peer_);
  options.peer = &*peer_;
  options.listener = listener_ ? &*listener_ : nullptr;
  options.timeout = config_.timeout;
  options.idle = config_.idle;
  auto connected = transit::connect(options);
  // Closed only now: the server reads the answer and the commands behind it in one go, and
  // hands the answer on only once it has handled them all.
  wormhole_.close("happy");
  if (!connected) return fail(std::move(connected).error());
  transit::RecordPipe pipe = std::move(*connected);

  BackgroundSha256 hash;
  // An offer of 0 bytes skips the loop: the sink is still finished, and the digest is that of
  // empty input.
  progress(0, offer_.size);
  std::uint64_t got = 0;
  while (got < offer_.size) {
    // The view lasts until the next receive, so it is written out and copied for hashing within
    // this turn.
    const ByteView record = MARVEK_TRY(pipe.receive_in_place());
    if (auto w = sink.write(record); !w) return fail(WormholeError::io(std::move(w).error()));
    hash.update(record);
    got += record.size();
    progress(got, offer_.size);
  }
  // A sink that fails here stops the acknowledgement, so the sender does not count the file as
  // delivered.
  if (auto f = sink.finish(); !f) return fail(WormholeError::io(std::move(f).error()));
  const auto digest = MARVEK_TRY(hash.finish());
  json::Value ack = json::Value::object();
  ack["ack"] = "ok";
  ack["sha256"] = mailbox::to_hex(digest);
  const std::string ack_text = ack.dump();
  MARVEK_TRY_VOID(pipe.send(as_bytes(ack_text)));
  // The sender counts the transfer done only once the ack arrives: let it leave before we go.
  pipe.finish(kAckPatience);
  return {};
}

}  // namespace marvek::wormhole::transfer

// Device linking between real crypto worker programs on their own stores, the test carrying the
// code and the three messages between them as two desktops would.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto-worker/state/state.hpp"
#include "crypto-worker/store/store.hpp"
#include "crypto/test_vectors.hpp"
#include "crypto_requests.hpp"
#include "identity/codec/certificates.hpp"
#include "kt/codec/messages.hpp"
#include "support/temp_dir.hpp"
#include "worker_process.hpp"

namespace marvek {
namespace {

using namespace marvek::testing;
namespace c = ipc::records::crypto;
namespace cs = crypto_worker::state;
namespace store = crypto_worker::store;

// A worker log descriptor whose keys are valid points.
const Bytes& descriptor() {
  // Decoded on the first call and kept for the whole run, so the returned reference stays valid.
  static const Bytes d =
      crypto::testing::from_hex(
          "0101010120a9e94441684df2f84c6644d8b667259768f6a802b43e189f6e03c2b0e14af72900208a669b"
          "3e417215f98c0b3f7bdb3a1f2bcfa63bb62364fe70719a871d52f4445e")
          .value();
  return d;
}

// One worker program on the store in `dir`, driven in lockstep: each call sends one frame and
// waits for its reply. What the worker stored outlives the Peer, so a later Peer or `load` on the
// same folder sees it.
class Peer {
 public:
  explicit Peer(const TempDir& dir) : process_({kWorker, "--data", dir.path()}, Input::Pipe) {
    EXPECT_TRUE(process_.started());
  }
  // The end of a Peer's scope is what stops its worker, and a status other than 0 fails the test.
  // The scopes in the tests therefore decide when a store is free to be opened again.
  ~Peer() { EXPECT_EQ(process_.finish().status, 0); }

  c::CryptoReply call(const c::CryptoRequest& request) {
    // Ids start at 1 and grow by one per call; the reply must carry the same id.
    const std::uint64_t id = ++id_;
    EXPECT_TRUE(process_.send(request_frame(id, request)));
    auto frame = process_.read_frame();
    // A missing reply is recorded as a failure and handed on as an error reply, so callers handle
    // it like a refusal instead of reading an empty optional.
    if (!frame) {
      ADD_FAILURE() << "no reply";
      return c::error_reply("no reply");
    }
    // The frame's first four bytes precede the part that decode_frame takes.
    auto decoded = ipc::framing::decode_frame<c::CryptoReply>(ByteView(*frame).subspan(4));
    EXPECT_TRUE(decoded);
    EXPECT_EQ(decoded->request_id, id);
    return std::move(decoded->message);
  }
  // Failures here do not end the test: a reply of another type is reported, with the worker's own
  // text if it is an error, and a default T is returned.
  template <typename T>
  T expect(const c::CryptoRequest& request) {
    c::CryptoReply reply = call(request);
    if (const auto* error = std::get_if<c::reply::Error>(&reply)) {
      ADD_FAILURE() << error->message;
    }
    EXPECT_TRUE(std::holds_alternative<T>(reply));
    return std::holds_alternative<T>(reply) ? std::get<T>(std::move(reply)) : T{};
  }
  // Any reply but an error becomes "no refusal", which differs from every expected text and so
  // fails the comparison readably.
  std::string refusal(const c::CryptoRequest& request) {
    c::CryptoReply reply = call(request);
    const auto* error = std::get_if<c::reply::Error>(&reply);
    return error ? error->message : "no refusal";
  }

 private:
  WorkerProcess process_;
  std::uint64_t id_ = 0;
};

// The worker as it loads from `dir`; the store lock is released when it is dropped.
cs::CryptoWorker load(const TempDir& dir) {
  // A Peer on the same folder must have ended before this, since its worker holds the store lock.
  auto opened = store::open_store(dir.path(), dir / store::kKeyFile);
  EXPECT_TRUE(opened);
  auto loaded = cs::load_worker_state(std::move(*opened));
  EXPECT_TRUE(loaded) << loaded.error().message();
  return std::move(*loaded);
}

// Offer on `existing`, join on `fresh` with the code as typed, approve, accept.
c::reply::Status link(Peer& existing, Peer& fresh, const std::string& name) {
  const auto code = existing.expect<c::reply::LinkCode>(c::request::LinkOffer{});
  // The blank and the tab stand for careless typing: linking succeeds only if the worker ignores
  // them around the code.
  const auto joined = fresh.expect<c::reply::LinkMessage>(
      c::request::LinkJoin{" " + code.code + "\t", code.message, name});
  const auto bundle = existing.expect<c::reply::LinkBundle>(
      c::request::LinkComplete{joined.message, joined.device_keys});
  return fresh.expect<c::reply::Status>(c::request::LinkAccept{bundle.bundle});
}

TEST(CryptoWorkerLink, ANewDeviceLinksAThirdAndAllHoldTheFirstDevicesIdentity) {
  TempDir first, second, third;
  std::optional<std::string> identity;
  {
    Peer a(first);
    identity = a.expect<c::reply::Status>(c::request::CreateIdentity{"Desk"}).identity;
    ASSERT_TRUE(identity);
  }
  {
    // A bound server, one whose descriptor does not decode, and a verified contact.
    cs::CryptoWorker a = load(first);
    // The state is edited directly in the store, with no worker running, and the next Peer on this
    // folder loads it.
    cs::ServerState& bound = a.identity.servers["bound"];
    bound.label = "Home";
    bound.descriptor.bytes = descriptor();
    bound.account.bytes = Bytes(16, 0xa1);
    identity::AccountId account{};
    account.fill(0xa1);
    // The statement is signed for the id of the very log the stored descriptor describes, and for
    // the same account bytes as `bound.account`.
    const auto log = kt::codec::log_id(*kt::codec::decode_log_descriptor(descriptor())).bytes;
    auto statement = identity::codec::sign_account_statement(*a.keystore->signing_key(), log,
                                                             account, a.now_ms() / 1000);
    ASSERT_TRUE(statement);
    bound.statement.bytes = identity::codec::encode_account_statement(*statement);
    // Three bytes that are no descriptor; the linked devices are later expected to hold one
    // server, so this entry must not be passed on.
    a.identity.servers["broken"].descriptor.bytes = {1, 2, 3};
    a.identity.verified[std::string(64, 'f')] = cs::Verified{"bound", "alice", 1234};
    ASSERT_TRUE(cs::save_identity_state(a.store, a.identity));
  }
  {
    // All three run at once on separate stores, and all end with this block, before `load` opens
    // the stores.
    Peer a(first), b(second), c(third);
    // An empty name is replaced by the default checked below.
    const c::reply::Status joined = link(a, b, "");
    EXPECT_EQ(joined.identity, identity);
    EXPECT_EQ(joined.device_name, "Marvek");
    EXPECT_TRUE(joined.created);
    EXPECT_TRUE(joined.device_signing_key);
    // The second device, itself only linked, approves the third, so linking must have given it all
    // that an approval needs.
    const c::reply::Status third_status = link(b, c, "Phone");
    EXPECT_EQ(third_status.identity, identity);
    EXPECT_EQ(third_status.device_name, "Phone");
    EXPECT_EQ(b.expect<c::reply::Status>(c::request::IdentityStatus{}).identity, identity);
  }

  const cs::CryptoWorker a = load(first), b = load(second), c = load(third);
  EXPECT_EQ(a.identity.own_devices.size(), 2u);  // it never saw the third
  // The first device's list grew from one to two at its approval; the second took over those two
  // and added the third.
  EXPECT_EQ(b.identity.own_devices.size(), 3u);
  EXPECT_EQ(c.identity.own_devices, b.identity.own_devices);
  for (const cs::CryptoWorker* linked : {&b, &c}) {
    ASSERT_TRUE(linked->keystore);
    EXPECT_EQ(linked->keystore->fingerprint(), a.keystore->fingerprint());
    EXPECT_TRUE(linked->keystore->signing_key());
    ASSERT_EQ(linked->identity.servers.size(), 1u);
    const cs::ServerState& server = linked->identity.servers.at("bound");
    const cs::ServerState& original = a.identity.servers.at("bound");
    EXPECT_EQ(server.label, original.label);
    EXPECT_EQ(server.descriptor, original.descriptor);
    EXPECT_EQ(server.account, original.account);
    EXPECT_EQ(server.statement, original.statement);
    EXPECT_EQ(linked->identity.verified, a.identity.verified);
  }
  // Each approval queued the account's value with the grown device list.
  EXPECT_EQ(a.identity.servers.at("bound").published.size(), 1u);
  EXPECT_EQ(b.identity.servers.at("bound").published.size(), 1u);
  // The first device's value covers two devices and the second's three, so they must differ.
  EXPECT_NE(a.identity.servers.at("bound").published, b.identity.servers.at("bound").published);
}

TEST(CryptoWorkerLink, AWrongCodeShowsAtApprovalAndARestartForgetsPendingLinks) {
  TempDir first, second;
  {
    Peer a(first);
    a.expect<c::reply::Status>(c::request::CreateIdentity{"Desk"});
  }
  // Declared outside the block so that a genuine bundle survives the restart of both workers.
  Bytes bundle;
  {
    Peer a(first), b(second);
    auto code = a.expect<c::reply::LinkCode>(c::request::LinkOffer{});
    std::string typo = code.code;
    // Changes just the last character and keeps a digit a digit: 3 becomes 4, and 9 wraps to 0.
    typo.back() = typo.back() == '9' ? '0' : static_cast<char>(typo.back() + 1);
    // The new device cannot tell a wrong code.
    const auto joined =
        b.expect<c::reply::LinkMessage>(c::request::LinkJoin{typo, code.message, "Phone"});
    EXPECT_EQ(a.refusal(c::request::LinkComplete{joined.message, joined.device_keys}),
              "the code was wrong or the messages were changed; start over");
    // The same request now gets another text, because the failed approval used up the offer.
    EXPECT_EQ(a.refusal(c::request::LinkComplete{joined.message, joined.device_keys}),
              "no link in progress: offer a new code");

    code = a.expect<c::reply::LinkCode>(c::request::LinkOffer{});
    const auto rejoined =
        b.expect<c::reply::LinkMessage>(c::request::LinkJoin{code.code, code.message, "Phone"});
    // The bundle is fetched but not accepted, which leaves the second device in the middle of its
    // link.
    bundle = a.expect<c::reply::LinkBundle>(
                  c::request::LinkComplete{rejoined.message, rejoined.device_keys})
                 .bundle;
    // A further offer leaves the first device with a link pending too when its worker stops.
    a.expect<c::reply::LinkCode>(c::request::LinkOffer{});
  }
  Peer a(first), b(second);
  // The bundle answers this device's latest join, so only the restart can be the reason for the
  // refusal.
  EXPECT_EQ(b.refusal(c::request::LinkAccept{bundle}), "no link in progress on this device");
  EXPECT_EQ(a.refusal(c::request::LinkComplete{Bytes(35), {}}),
            "no link in progress: offer a new code");
  // Joining alone gives no identity; without an accepted bundle the store still holds none.
  EXPECT_FALSE(b.expect<c::reply::Status>(c::request::IdentityStatus{}).identity);
}

}  // namespace
}  // namespace marvek

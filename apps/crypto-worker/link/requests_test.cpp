/*
 * Exercises the link requests end to end between workers that each live in their own temporary
 * directory. The helpers offer, join, approve and link drive the real requests through the
 * dispatcher, and craft_bundle seals a bundle by hand when a test needs contents that
 * link_complete would not produce. The tests cover the refusal texts, the limits on imported data,
 * refusals that must leave files and state unchanged, and the directory values queued for bound
 * servers. The clock is fixed, so certificate windows and statement times are the same on every
 * run.
 */
#include "crypto-worker/link/requests.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "crypto-worker/link/own_devices.hpp"
#include "crypto-worker/link/records.hpp"
#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/worker/dispatch.hpp"
#include "crypto-worker/worker/limits.hpp"
#include "crypto/sha2.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/link_messages.hpp"
#include "identity/keystore/device_keys.hpp"
#include "kt/codec/messages.hpp"
#include "kt/values/directory_value.hpp"

namespace marvek::crypto_worker::link {
namespace {

namespace c = ipc::records::crypto;
namespace il = identity::link;
using Request = c::CryptoRequest;

// In milliseconds, as now_ms returns it. Certificates and statements take seconds, hence the
// division by 1000 in the helpers, which gives 1,800,000,000.
constexpr std::uint64_t kNowMs = 1'800'000'000'000;

// One device: a worker on its own temporary store, loaded as the program loads it.
class Device {
 public:
  // mkdtemp replaces the X characters in place, so pattern names the created directory afterwards.
  // The constructor uses EXPECT because a failing ASSERT returns from its function, which a
  // constructor does not allow.
  Device() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marvek-link-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    restart();
  }
  // The worker goes first, so that its store is released before the directory under it is deleted.
  ~Device() {
    worker_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Loads the state again from the same directory, so that only what was saved is still there. The
  // old worker is destroyed first so that two never hold the store at once. The fixed clock has to
  // be set again on each new worker.
  void restart() {
    worker_.reset();
    auto opened = store::open_store(dir_, dir_ / store::kKeyFile);
    ASSERT_TRUE(opened);
    auto loaded = state::load_worker_state(std::move(*opened));
    ASSERT_TRUE(loaded) << loaded.error().message();
    worker_.emplace(std::move(*loaded));
    worker_->now_ms = [] { return kNowMs; };
  }
  // Saves an identity too, so a device made this way can be restarted or have its files compared.
  void create(std::string_view name) {
    ASSERT_TRUE(trust::create_identity(*worker_, name).value_or(false));
  }
  worker::DispatchResult call(Request request) {
    return worker::dispatch_request(*worker_, std::move(request));
  }
  // The error text, or "ok".
  std::string outcome(Request request) {
    // Errors arrive in two ways: as a failed dispatch with a text, or as a successful dispatch
    // whose reply is an Error record. Both come out as plain text, so the tests need not care
    // which layer refused.
    auto reply = call(std::move(request));
    if (!reply) return reply.error();
    if (const auto* error = std::get_if<c::reply::Error>(&*reply)) return error->message;
    return "ok";
  }
  // A snapshot of file names and contents. Two equal snapshots show that a refused request wrote
  // nothing that lasted.
  std::map<std::string, Bytes> files() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename()] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  state::CryptoWorker& w() { return *worker_; }

 private:
  std::filesystem::path dir_;
  std::optional<state::CryptoWorker> worker_;
};

// Leaves a pending offer in the existing device, replacing any earlier one. A code from a previous
// call can therefore no longer be completed.
c::reply::LinkCode offer(Device& existing) {
  auto reply = existing.call(c::request::LinkOffer{});
  EXPECT_TRUE(reply && std::holds_alternative<c::reply::LinkCode>(*reply));
  return std::get<c::reply::LinkCode>(*reply);
}

// Leaves a pending join in the fresh device, which craft_bundle and LinkAccept both depend on.
c::reply::LinkMessage join(Device& fresh, const c::reply::LinkCode& code,
                           std::string name = "Phone") {
  auto reply = fresh.call(c::request::LinkJoin{code.code, code.message, std::move(name)});
  EXPECT_TRUE(reply && std::holds_alternative<c::reply::LinkMessage>(*reply))
      << (reply ? "" : reply.error());
  return std::get<c::reply::LinkMessage>(*reply);
}

// Offer, join and complete; the bundle or the existing device's error text.
Result<Bytes, std::string> approve(Device& existing, Device& fresh) {
  // The fresh device does not accept here, so its join is still pending when this returns, and a
  // caller can refuse or redirect the bundle.
  const auto joined = join(fresh, offer(existing));
  auto reply = existing.call(c::request::LinkComplete{joined.message, joined.device_keys});
  if (!reply) return fail(reply.error());
  return std::get<c::reply::LinkBundle>(std::move(*reply)).bundle;
}

// The full exchange. Afterwards both devices hold the same identity and have saved it.
void link(Device& existing, Device& fresh) {
  auto bundle = approve(existing, fresh);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(fresh.outcome(c::request::LinkAccept{*bundle}), "ok");
}

// A bundle for `fresh`'s pending join, sealed with `existing`'s keys around any link data.
Bytes craft_bundle(Device& existing, Device& fresh, std::string_view link_data,
                   bool with_seeds = true) {
  // Must run after join and before LinkAccept, because it reads the pending join that LinkAccept
  // takes away. It reaches into both workers directly, so the existing device's offer is neither
  // used nor consumed.
  const identity::KeyStore& keys = *existing.w().keystore;
  const state::PendingJoin& pending = *fresh.w().link_join;
  const auto window = identity::keystore::certificate_window(kNowMs / 1000);
  auto pair = identity::keystore::issue_device_certificate(
      *keys.signing_key(), pending.device.public_keys(), pending.name, window.not_before,
      window.not_after);
  identity::KeyStoreTransfer transfer;
  transfer.identity_key = keys.identity_key();
  transfer.signing_certificate = keys.signing_certificate().certificate();
  transfer.device_certificate = pair->certificate;
  transfer.device_credential = pair->credential;
  // Without the seeds the bundle still opens, and link_accept then refuses it for lacking a
  // signing key.
  if (with_seeds) {
    const auto& s = *keys.signing_key();
    transfer.signing_seeds = identity::SigningSeeds{
        s.ml_dsa_seed().clone(), s.ed25519_seed().clone(), s.credential_seed().clone()};
  }
  // Taken as given, with no JSON check, so tests can send white space or unknown fields.
  transfer.link_data = SecretBytes(
      ByteView(reinterpret_cast<const std::uint8_t*>(link_data.data()), link_data.size()));
  // Sealed with clones of the keys the new device derived itself, which is why it will open the
  // bundle. The originals stay in the pending join.
  const il::CheckedOffer checked{
      pending.device.public_keys(), pending.name,
      il::LinkKeys{pending.keys.transcript.clone(), pending.keys.confirm_key.clone(),
                   pending.keys.psk.clone()}};
  return identity::codec::encode_sealed_link_bundle(*il::seal_link_bundle(checked, transfer));
}

// Certificates for `count` further devices of `existing`'s identity, valid now.
std::vector<identity::DeviceCertificate> further_devices(Device& existing, std::size_t count) {
  // The devices exist only as certificates signed by the identity's key; their private keys are
  // dropped at the end of each round.
  const identity::KeyStore& keys = *existing.w().keystore;
  const auto window = identity::keystore::certificate_window(kNowMs / 1000);
  std::vector<identity::DeviceCertificate> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto device = identity::keystore::generate_device_keys();
    out.push_back(identity::keystore::issue_device_certificate(*keys.signing_key(),
                                                               device->public_keys(), "Other",
                                                               window.not_before, window.not_after)
                      ->certificate);
  }
  return out;
}

// Works on its own copy and throws when the position is outside the message.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// Walks through the refusals in the order the requests check them. The devices are shared by the
// whole table, so a case may depend on what an earlier one left behind.
TEST(LinkRequests, EveryRefusalText) {
  Device existing, fresh, other;
  existing.create("Desk");
  other.create("Laptop");

  // A linked device whose bundle carried no device-signing key.
  Device unsigned_device;
  {
    const auto code = offer(existing);
    join(unsigned_device, code);
    // The bundle is opened and then refused before any keystore is saved, so the device still has
    // no identity and one can be put in below.
    const Bytes bundle = craft_bundle(existing, unsigned_device, "", false);
    EXPECT_EQ(unsigned_device.outcome(c::request::LinkAccept{bundle}), kNoSigningKeyInBundle);
    // Such a key store is what an older link leaves; install one directly.
    const identity::KeyStore& keys = *existing.w().keystore;
    auto device = *identity::keystore::generate_device_keys();
    auto pair = identity::keystore::issue_device_certificate(
        *keys.signing_key(), device.public_keys(), "Unsigned", 0, kNowMs);
    identity::KeyStoreTransfer transfer;
    transfer.identity_key = keys.identity_key();
    transfer.signing_certificate = keys.signing_certificate().certificate();
    transfer.device_certificate = pair->certificate;
    transfer.device_credential = pair->credential;
    unsigned_device.w().keystore.emplace(
        *identity::keystore::key_store_from_parts(std::move(device), std::move(transfer)));
  }

  // Each call makes a new offer on the existing device. The cases use this both to get a
  // well-formed message and to give that device an offer to complete.
  const auto message_of = [&] { return offer(existing).message; };
  // Run from top to bottom. No LinkAccept in the table succeeds, so fresh stays without an
  // identity and can be used throughout.
  const struct {
    std::string name;
    std::function<std::string()> run;
    std::string text;
  } cases[] = {
      {"offer without identity", [&] { return fresh.outcome(c::request::LinkOffer{}); },
       std::string(kNoIdentityToLink)},
      {"offer without signing key",
       [&] { return unsigned_device.outcome(c::request::LinkOffer{}); }, std::string(kCannotLink)},
      {"join with identity",
       [&] {
         return other.outcome(c::request::LinkJoin{"1-2345-6789", message_of(), ""});
       },
       std::string(kHasIdentity)},
      {"join, code",
       [&] {
         // The code is parsed before the message, so the short code is what gets reported.
         return fresh.outcome(c::request::LinkJoin{"1-2345", message_of(), ""});
       },
       "malformed field: link code format"},
      {"join, message kind",
       [&] {
         return fresh.outcome(
             c::request::LinkJoin{"1-2345-6789", with_byte(message_of(), 0, 0x11), ""});
       },
       "unexpected structure kind 0x11"},
      {"join, answer as offer",
       [&] {
         return fresh.outcome(
             c::request::LinkJoin{"1-2345-6789", with_byte(message_of(), 2, 0x42), ""});
       },
       std::string(kMessagesDoNotFit)},
      {"join, name",
       [&] {
         // The expected text shows the rule's own words after the device name prefix, without the
         // library's generic opening.
         return fresh.outcome(c::request::LinkJoin{"1-2345-6789", message_of(), "Pho\x07ne"});
       },
       "device name: display name contains a control character"},
      {"join, 65-byte name",
       [&] {
         // Asks the request limits directly, since a name of 65 bytes is stopped there and the
         // link code never sees it.
         return std::string(
             worker::check_request_limits(
                 c::request::LinkJoin{"1-2345-6789", message_of(), std::string(65, 'n')})
                 .value_or("ok"));
       },
       "device name"},
      {"complete without offer",
       [&] {
         // The zero bytes are not decoded: the missing offer is noticed first.
         return other.outcome(c::request::LinkComplete{Bytes(35, 0), {}});
       },
       std::string(kNoOffer)},
      {"complete, 34 bytes",
       [&] {
         // message_of leaves an offer pending, so the request gets past that check and fails in
         // the decoder. One byte is taken off here and one added in the next case, on either side
         // of the 35-byte length.
         Bytes shorter = message_of();
         shorter.pop_back();
         return existing.outcome(c::request::LinkComplete{shorter, {}});
       },
       "input ended before the structure was complete"},
      {"complete, 36 bytes",
       [&] {
         Bytes longer = message_of();
         longer.push_back(0);
         return existing.outcome(c::request::LinkComplete{longer, {}});
       },
       "input longer than the format allows"},
      {"complete, kind",
       [&] {
         return existing.outcome(c::request::LinkComplete{with_byte(message_of(), 0, 0x11), {}});
       },
       "unexpected structure kind 0x11"},
      {"complete, device keys",
       [&] {
         // The existing device's own offer message decodes well enough as an answer, so the empty
         // device keys are the first thing to fail.
         return existing.outcome(c::request::LinkComplete{message_of(), {}});
       },
       "input ended before the structure was complete"},
      {"complete, second time",
       [&] {
         // Relies on the case above: its failed attempt has already used up the offer.
         return existing.outcome(c::request::LinkComplete{Bytes(35, 0), {}});
       },
       std::string(kNoOffer)},
      {"complete, identity gone",
       [&] {
         // The identity is removed between offer and completion. The messages are valid, so the
         // code check passes and the missing keystore is what is reported.
         Device probe;
         probe.create("Probe");
         const auto joined = join(fresh, offer(probe));
         probe.w().keystore.reset();
         return probe.outcome(c::request::LinkComplete{joined.message, joined.device_keys});
       },
       std::string(kNoIdentity)},
      {"accept with identity", [&] { return other.outcome(c::request::LinkAccept{Bytes(8)}); },
       std::string(kHasIdentity)},
      {"accept without join",
       [&] {
         // The identity-gone case left fresh with a pending join, which has to go first.
         fresh.w().link_join.reset();
         return fresh.outcome(c::request::LinkAccept{Bytes(8)});
       },
       std::string(kNoJoin)},
      {"accept, another session's bundle",
       [&] {
         // The bundle is valid, but was sealed for the join of first. The keys of fresh come from
         // a different offer and cannot open it. Its pending join is used up all the same, which
         // the next case checks.
         Device first;
         const auto bundle = approve(existing, first);
         join(fresh, offer(existing));
         return fresh.outcome(c::request::LinkAccept{*bundle});
       },
       std::string(kNotThisSession)},
      {"accept, join consumed", [&] { return fresh.outcome(c::request::LinkAccept{Bytes(8)}); },
       std::string(kNoJoin)},
      {"accept, white-space data",
       [&] {
         join(fresh, offer(existing));
         return fresh.outcome(c::request::LinkAccept{craft_bundle(existing, fresh, " \n ")});
       },
       "the bundle's data: EOF while parsing a value at line 2 column 1"},
      {"accept, unknown field",
       [&] {
         // Column 47 is the closing quote of the unknown name, so the parser stops there without
         // reading the value.
         join(fresh, offer(existing));
         return fresh.outcome(c::request::LinkAccept{craft_bundle(
             existing, fresh, R"({"devices":[],"servers":[],"verified":{},"more":1})")});
       },
       "the bundle's data: unknown field `more`, expected one of `devices`, `servers`, "
       "`verified` at line 1 column 47"},
  };
  // The name is printed on failure, because several cases expect the same text.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.text) << c.name;
}

// First a bundle without link data, then one that goes over both import limits. The second also
// contains a broken server entry and a verified entry the new device already has.
TEST(LinkRequests, EmptyDataImportsNothingAndALargeBundleIsCutToItsLimits) {
  Device existing, fresh;
  existing.create("Desk");
  // A name of only white space, which link_join replaces with the default that is expected below.
  join(fresh, offer(existing), " \t");
  auto reply = fresh.call(c::request::LinkAccept{craft_bundle(existing, fresh, "")});
  ASSERT_TRUE(reply);
  const auto& status = std::get<c::reply::Status>(*reply);
  // The new device must end up with the very same identity as the one that linked it.
  EXPECT_EQ(status.identity, trust::identity_status(existing.w(), false).identity);
  EXPECT_TRUE(status.created && status.device_signing_key);
  EXPECT_EQ(status.device_name, "Marvek");
  EXPECT_TRUE(fresh.w().identity.servers.empty());
  EXPECT_TRUE(fresh.w().identity.verified.empty());
  // With no devices in the bundle the list holds just this device's own certificate.
  ASSERT_EQ(fresh.w().identity.own_devices.size(), 1u);

  // 17 devices besides the new one and 1,025 bindings: 16 devices and 1,024 servers stay.
  Device crowded;
  join(crowded, offer(existing));
  state::LinkData data;
  data.devices = encode_device_certificates(further_devices(existing, 17));
  const Bytes descriptor = kt::codec::encode_log_descriptor(testing::descriptor_of());
  // The keys run from s10000 to s11024, which is 1,025 entries, one more than the limit.
  for (int i = 0; i <= 1024; ++i) {
    data.servers.push_back(
        {"s" + std::to_string(10000 + i), "S", {descriptor}, {Bytes(16, 1)}, {}});
  }
  // These bytes are not a valid descriptor, so s10003 is left out while its neighbours are
  // imported.
  data.servers[3].descriptor.bytes = {1, 2, 3};  // skipped
  data.verified["ab"] = state::Verified{"s10000", "alice", 5};
  // The new device's own entry for a key both sides have is kept.
  const state::Verified mine{"mine", "M", 1};
  crowded.w().identity.verified["cd"] = mine;
  data.verified["cd"] = state::Verified{"s10001", "bob", 7};
  const std::string json = *json::to_text(data, json::Style::Compact);
  EXPECT_EQ(crowded.outcome(c::request::LinkAccept{craft_bundle(existing, crowded, json)}), "ok");
  EXPECT_EQ(crowded.w().identity.own_devices.size(), kMaxOwnDevices);
  // The list is first cut to 1,024 entries, s10000 to s11023, and then s10003 is skipped, which
  // leaves 1,023. The free place does not bring s11024 back.
  EXPECT_EQ(crowded.w().identity.servers.size(), 1023u);
  EXPECT_TRUE(crowded.w().identity.servers.contains("s11023"));
  EXPECT_FALSE(crowded.w().identity.servers.contains("s11024"));
  EXPECT_FALSE(crowded.w().identity.servers.contains("s10003"));
  // The expected result is the bundle's map with the new device's own entry for "cd" put back in.
  auto verified = data.verified;
  verified["cd"] = mine;
  EXPECT_EQ(crowded.w().identity.verified, verified);

  // What was installed survives a restart.
  crowded.restart();
  EXPECT_EQ(crowded.w().identity.own_devices.size(), kMaxOwnDevices);
  ASSERT_TRUE(crowded.w().keystore);
  EXPECT_TRUE(crowded.w().keystore->signing_key());
}

// A refusal that came after certifying could leave a device listed that never joined. Both parts
// therefore compare the files before and after the refused link.
TEST(LinkRequests, RefusalsThatWouldLeaveAPhantomDeviceChangeNoFile) {
  // 15 valid devices: the 16th links, a 17th is refused by the device that just joined.
  Device existing, second, third;
  existing.create("Desk");
  // Fourteen others and the device's own certificate make the fifteen.
  existing.w().identity.own_devices = encode_device_certificates(further_devices(existing, 14));
  ASSERT_TRUE(trust::save_state(existing.w()));
  link(existing, second);
  EXPECT_EQ(second.w().identity.own_devices.size(), 16u);
  EXPECT_EQ(existing.w().identity.own_devices.size(), 16u);
  const auto before = second.files();
  EXPECT_EQ(approve(second, third).error(), kTooManyDevices);
  EXPECT_EQ(second.files(), before);
  // The refused approval still used up the offer, so a further completion finds none.
  EXPECT_EQ(second.outcome(c::request::LinkComplete{Bytes(35), {}}), kNoOffer);

  // Link data that fits the transfer but makes a bundle the new device's limit refuses.
  Device large, fresh;
  large.create("Desk");
  state::ServerState& server = large.w().identity.servers["big"];
  server.label = "Big";
  // The raw statement is below the bundle limit of 2,097,152 bytes; what exceeds it is the
  // finished bundle. The filler need not decode, because the refusal comes before any directory
  // value is built.
  server.statement.bytes = Bytes(1'600'000, 7);
  ASSERT_TRUE(trust::save_state(large.w()));
  const auto large_before = large.files();
  // Compares the state in memory as well, since unchanged files alone would not show a change that
  // was never saved.
  const auto devices_before = large.w().identity;
  EXPECT_EQ(approve(large, fresh).error(), kBundleTooLarge);
  EXPECT_EQ(large.files(), large_before);
  EXPECT_EQ(large.w().identity, devices_before);
}

// Two servers differ only in having an account, which decides whether link_complete queues a new
// directory value.
TEST(LinkRequests, ApprovalAddsTheNewDeviceToEveryBoundServersPublishedValues) {
  Device existing, fresh;
  existing.create("Desk");
  const identity::KeyStore& keys = *existing.w().keystore;
  identity::AccountId account{};
  account.fill(0xa1);
  const identity::ServerId log = kt::codec::log_id(testing::descriptor_of()).bytes;
  auto statement =
      identity::codec::sign_account_statement(*keys.signing_key(), log, account, kNowMs / 1000);
  ASSERT_TRUE(statement);
  for (const char* key : {"bound", "guest"}) {
    state::ServerState& s = existing.w().identity.servers[key];
    s.descriptor.bytes = kt::codec::encode_log_descriptor(testing::descriptor_of());
    s.statement.bytes = identity::codec::encode_account_statement(*statement);
    // Two placeholder values, so the test can see where the new one is inserted.
    s.published = {{Bytes{1}}, {Bytes{2}}};
  }
  // Only this server gets the 16 account bytes; "guest" keeps an empty account and must stay at
  // two values.
  existing.w().identity.servers["bound"].account.bytes = Bytes(16, 0xa1);
  link(existing, fresh);
  const auto& bound = existing.w().identity.servers["bound"].published;
  ASSERT_EQ(bound.size(), 3u);
  EXPECT_EQ(bound[2].bytes, Bytes{2});  // the latest binding stays last
  EXPECT_EQ(existing.w().identity.servers["guest"].published.size(), 2u);
  // The queued value lists both devices: the new one computes the same from its bundle.
  const auto devices = valid_own_devices(fresh.w().keystore, fresh.w().identity, kNowMs / 1000);
  // Computed on the new device from what it imported, so a match below shows that both sides agree
  // on the device list.
  ASSERT_EQ(devices.size(), 2u);
  auto roster = kt::values::roster_commitment(*statement, devices, {});
  ASSERT_TRUE(roster);
  const Bytes encoded = identity::codec::encode_account_statement(*statement);
  EXPECT_EQ(bound[1].bytes, kt::values::encode_directory_value(kt::values::build_identity_value(
                                keys.identity_key(), *roster, marvek::crypto::sha256({encoded}))));
  EXPECT_EQ(fresh.w().identity.servers.at("bound").statement.bytes, encoded);
}

}  // namespace
}  // namespace marvek::crypto_worker::link

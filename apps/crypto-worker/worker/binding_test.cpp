/*
 * Drives the own-binding requests against a fixture worker whose verifier answers from a table of
 * prepared histories, keyed by made-up proof bytes. A test usually enters a history, sends the
 * request, compares the reply, then restarts the worker and compares what was kept. The published
 * list links the requests: bind_account adds values to it, check_publication and the account
 * monitor compare against it. The tests separate three kinds of bad news: an unverified proof,
 * which records nothing, misbehaviour of the log, and an alarm about a foreign binding.
 */
#include "crypto-worker/worker/binding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crypto-worker/link/records.hpp"
#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/trust/values.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"
#include "identity/keystore/device_keys.hpp"
#include "identity/keystore/key_store.hpp"
#include "kt/values/committed_record.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = marvek::ipc::records::crypto;
namespace own = c::own_label_check;
using kt::KtError;

constexpr std::uint64_t kNow = 5'000'000;
// Sixteen bytes is the only account id length the requests accept; kAccount matches the id in
// own_label(), kOther is the account a label is moved to.
const Bytes kAccount(16, 0xa1);
const Bytes kOther(16, 0xb2);

// A version of a history as the tests write it: newest first.
struct Version {
  std::uint64_t version;
  std::uint64_t epoch;
  std::uint16_t format;
  Bytes data;
};

// Has the same format 3 and the same forty bytes as own(version, epoch, n), so a history entry
// made with n counts as published by this device exactly when own_value(n) is in the published
// list.
Bytes own_value(std::uint8_t n) { return trust::encode_directory_value({3, Bytes(40, n)}); }

class OwnBinding : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The clock must be set before open_server, and again after each reload, because a restarted
    // worker does not keep it.
    worker_->now_ms = [] { return kNow; };
    // The log stands at epoch 9, the epoch of the histories' heads.
    auto request = open_request(9);
    request.registration = ipc::records::crypto::Registration{42, "alice"};
    ASSERT_TRUE(open_server(*worker_, kt_, std::move(request)));
  }
  // A reloaded worker keeps the test's clock, under which the heads are fresh.
  void restart() {
    ServerFixture::restart();
    worker_->now_ms = [] { return kNow; };
  }
  // Enters a verified history of `label` under a head of `epoch` and returns its proof bytes.
  Bytes history(kt::DirectoryLabel label, std::vector<Version> versions, std::uint64_t epoch = 9) {
    // The head comes from the epoch alone, so two histories entered under the same epoch share one
    // head and differ only in label and versions.
    kt::VerifiedHistory verified;
    verified.head = *kt::codec::decode_signed_head(head(epoch));
    verified.label = label;
    // The order given by the caller is kept, which is why the versions must come newest first;
    // nothing here sorts them.
    for (auto& v : versions) {
      verified.updates.push_back({{v.format, std::move(v.data)}, label, v.version, v.epoch});
    }
    // The table's size makes each proof distinct: the first entry gets eight bytes of 1, the next
    // eight bytes of 2. The cast to one byte would repeat keys after 255 entries.
    Bytes proof(8, static_cast<std::uint8_t>(kt_.histories.size() + 1));
    kt_.histories.emplace(proof, std::move(verified));
    return proof;
  }
  // Enters a proof whose verification fails with the given error. It is nine bytes long, so it
  // cannot collide with the eight-byte proofs that history() makes from the same counter.
  Bytes refused(KtError error) {
    Bytes proof(9, static_cast<std::uint8_t>(kt_.histories.size() + 1));
    kt_.histories.emplace(proof, fail(std::move(error)));
    return proof;
  }
  static kt::AccountLabel own_label() {
    kt::AccountLabel label;
    label.id.fill(0xa1);
    return label;
  }
  static Version own(std::uint64_t version, std::uint64_t epoch, std::uint8_t n) {
    return {version, epoch, 3, Bytes(40, n)};
  }
  // Format 2 carries a bare account id as its data, the shape used by name and registration
  // labels; account labels use format 3 in these tests.
  static Version binds(std::uint64_t version, std::uint64_t epoch, const Bytes& account) {
    return {version, epoch, 2, account};
  }
  Result<c::CryptoReply, std::string> monitor(Bytes proof, std::optional<Bytes> checkpoint = {}) {
    return monitor_own_account(*worker_, kt_, {"s", std::move(proof), std::move(checkpoint)});
  }
  Result<c::CryptoReply, std::string> monitor_name(std::optional<std::string> name, Bytes proof) {
    return monitor_own_name(*worker_, kt_, {"s", std::move(name), std::move(proof), std::nullopt});
  }
  // Works only for an own-label reply: std::get throws on another kind, which is why the test that
  // expects an audit range looks at the reply itself.
  static c::OwnLabelCheck outcome(const Result<c::CryptoReply, std::string>& reply) {
    EXPECT_TRUE(reply) << reply.error();
    return std::get<c::reply::OwnLabel>(*reply).outcome;
  }
};

TEST_F(OwnBinding, BindingTwiceReusesTheStatementAndPublishesAValueTheLogsVerifierAccepts) {
  auto first = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_TRUE(first) << first.error();
  const c::BindingRecords records = std::get<c::reply::Binding>(*first).records;
  EXPECT_TRUE(records.created);
  EXPECT_TRUE(records.revocations.empty());
  ASSERT_EQ(records.device_certificates.size(), 1u);
  // The value is on the published list as soon as the request succeeds, before the server shows it
  // in any proof; check_publication depends on that.
  ASSERT_EQ(server().published.size(), 1u);
  const Bytes value = server().published[0].bytes;
  EXPECT_EQ(server().statement.bytes, records.account_statement);

  // What a contact's device checks: the records are the ones the value commits to, the
  // statement names this log and this account.
  auto decoded = kt::values::decode_directory_value(value);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->format, 3);
  EXPECT_EQ(decoded->data.size(), 2050u);
  // The record is rebuilt from the encoded reply instead of from the worker's memory, so the check
  // covers the very bytes that a contact would be sent.
  kt::values::CommittedRecord record{
      *identity::codec::decode_device_signing_certificate(records.device_signing_certificate),
      {*identity::codec::decode_device_certificate(records.device_certificates[0])},
      {},
      *identity::codec::decode_account_statement(records.account_statement)};
  identity::AccountId account{};
  account.fill(0xa1);
  EXPECT_TRUE(kt::verify::verify_committed_record(
      *decoded, record, kt::codec::log_id(testing::descriptor_of()).bytes, account));

  // A reloaded worker knows only what was stored, so the statement found below cannot come from
  // memory left over from the first request.
  restart();
  // The clock moves on a minute so that a newly signed statement would carry another time; equal
  // statement bytes therefore prove reuse.
  worker_->now_ms = [] { return kNow + 60'000; };
  auto second = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(std::get<c::reply::Binding>(*second).records.created);
  EXPECT_EQ(std::get<c::reply::Binding>(*second).records.account_statement,
            records.account_statement);
  // Binding again with an unchanged value must not add a second copy, or repeated binding would
  // push older values off the bounded list.
  ASSERT_EQ(server().published.size(), 1u);
  EXPECT_EQ(server().published[0].bytes, value);
  EXPECT_EQ(check_publication(*worker_, {"s", value, false}), c::CryptoReply(c::reply::Done{}));
}

TEST_F(OwnBinding, TheSeventeenthBindingDropsTheOldestValue) {
  std::vector<Bytes> values;
  for (std::uint64_t i = 0; i < 17; ++i) {
    // Each round is one second later, from second 5000 to second 5016, so the seventeen statements
    // and the values built from them differ.
    worker_->now_ms = [i] { return kNow + i * 1000; };
    server().statement.bytes.clear();  // a new statement, signed at another second
    ASSERT_TRUE(bind_account(*worker_, kt_, {"s", "Desk"}));
    values.push_back(server().published.back().bytes);
  }
  EXPECT_EQ(server().published.size(), 16u);
  // Sixteen values are kept. After the seventeenth, index 0 is refused while indexes 1 and 16, the
  // two ends of what remains, are still accepted.
  EXPECT_EQ(check_publication(*worker_, {"s", values[0], false}).error(),
            "the server would publish a binding this device did not make");
  EXPECT_TRUE(check_publication(*worker_, {"s", values[1], false}));
  EXPECT_TRUE(check_publication(*worker_, {"s", values[16], false}));
}

TEST_F(OwnBinding, TheDeviceCertificateIsRenewedWhenItEndsWithinThirtyDays) {
  ASSERT_TRUE(trust::create_identity(*worker_, "Desk"));
  // Certificate times are in seconds and the worker's clock is in milliseconds, hence the factor
  // of 1000 wherever a test derives a clock from a certificate.
  const std::uint64_t ends = worker_->keystore->device_certificate().not_after;
  // Ending exactly thirty days from now is still long enough.
  worker_->now_ms = [ends] { return (ends - kRenewAheadSeconds) * 1000; };
  ASSERT_TRUE(bind_account(*worker_, kt_, {"s", "Desk"}));
  EXPECT_EQ(worker_->keystore->device_certificate().not_after, ends);

  // One second past the boundary leaves 2,591,999 seconds, which is below the limit of 2,592,000
  // and triggers the renewal.
  const std::uint64_t now_s = ends - kRenewAheadSeconds + 1;
  worker_->now_ms = [now_s] { return now_s * 1000; };
  auto bound = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_TRUE(bound) << bound.error();
  const auto renewed = worker_->keystore->device_certificate();
  // The new certificate starts an hour before now and lasts 31,536,000 seconds, or 365 days, from
  // that start. It therefore ends 31,532,400 seconds after now, not a full year after it.
  EXPECT_EQ(renewed.not_before, now_s - 3600);
  EXPECT_EQ(renewed.not_after, now_s - 3600 + 31'536'000);
  // The reply must list the renewed certificate, not the one held when the request began.
  EXPECT_EQ(std::get<c::reply::Binding>(*bound).records.device_certificates,
            std::vector<Bytes>{identity::codec::encode_device_certificate(renewed)});
  restart();  // the renewed certificate was saved
  EXPECT_EQ(worker_->keystore->device_certificate(), renewed);
}

TEST_F(OwnBinding, CheckPublicationAcceptsOnlyAValueThisDeviceAskedFor) {
  server().published = {{own_value(1)}, {own_value(2)}};
  EXPECT_EQ(check_publication(*worker_, {"s", own_value(1), false}),
            c::CryptoReply(c::reply::Done{}));
  // The request's last flag is set here and still does not get an unknown value through.
  EXPECT_EQ(check_publication(*worker_, {"s", own_value(3), true}).error(),
            "the server would publish a binding this device did not make");
  // The value is on the list of \"s\", but lists are kept per server, and \"t\" was never opened.
  EXPECT_EQ(check_publication(*worker_, {"t", own_value(1), false}).error(),
            "not connected to this server's key-transparency log");
}

TEST_F(OwnBinding, AConsistentAccountHistoryBecomesTheCheckpointAndAChangedOneIsMisbehaviour) {
  server().published = {{own_value(1)}, {own_value(2)}};
  // Both versions are this device's own, so the newest one, version 2 at epoch 7, becomes the
  // checkpoint and the reply's flag is true.
  EXPECT_EQ(outcome(monitor(history(own_label(), {own(2, 7, 2), own(1, 4, 1)}))),
            c::OwnLabelCheck(own::OwnLabelConsistent{2, true}));
  restart();
  ASSERT_TRUE(server().checkpoint);
  EXPECT_EQ(server().checkpoint->version, 2u);
  EXPECT_EQ(server().checkpoint->epoch, 7u);
  EXPECT_EQ(server().last_monitor_ms, kNow);
  EXPECT_EQ(server().heads, heads_of({9}));  // the proof's head is the log's newest

  // The server now shows version 2 with another value: a contradiction of its own log.
  const auto changed = outcome(monitor(history(own_label(), {own(2, 7, 9), own(1, 4, 1)})));
  const std::string finding = "version 2 changed between two verified histories";
  EXPECT_EQ(changed, c::OwnLabelCheck(own::OwnLabelMisbehaviour{finding}));
  restart();
  EXPECT_EQ(server().misbehaviour, finding);
  // Misbehaviour leaves the checkpoint where it was, so later histories are still compared with
  // the last consistent one.
  EXPECT_EQ(server().checkpoint->epoch, 7u);
}

TEST_F(OwnBinding, AnAccountValueThisDeviceDidNotMakeRaisesTheAlarm) {
  // Builds the expected alarm around the library's own message for the version and epoch, so the
  // test does not repeat that wording.
  auto alarm = [](std::uint64_t version, std::uint64_t epoch) {
    return "Someone else's key was bound to your account on this server (" +
           KtError::own_key_changed(version, epoch).message() +
           "). If this wasn't you, the server or someone with access to it is impersonating you.";
  };
  // Versions 5 and 3 were published by this device, 4 and the ones before 3 were not: without a
  // checkpoint the check starts at 3, and 4 is somebody else's.
  server().published = {{own_value(3)}, {own_value(5)}};
  // The scan starts at version 3, the oldest one this device published, so versions 2 and 1 raise
  // nothing. Version 5 is known, and the alarm names version 4 at epoch 6 although a known version
  // follows it.
  const auto answer = outcome(monitor(history(
      own_label(), {own(5, 8, 5), own(4, 6, 4), own(3, 5, 3), own(2, 2, 2), own(1, 1, 1)})));
  EXPECT_EQ(answer, c::OwnLabelCheck(own::OwnLabelAlarm{alarm(4, 6)}));
  restart();
  EXPECT_EQ(server().alarm, alarm(4, 6));
  // An alarm must not move the checkpoint, or the foreign version would count as accepted from
  // then on.
  EXPECT_FALSE(server().checkpoint);

  // Nothing this device published is in the history yet (a linked device before its first
  // binding): no alarm, and nothing recorded.
  server().published.clear();
  server().alarm.reset();
  EXPECT_EQ(outcome(monitor(history(own_label(), {own(1, 1, 1)}))),
            c::OwnLabelCheck(own::OwnLabelConsistent{1, false}));
  restart();
  EXPECT_FALSE(server().alarm);
  EXPECT_FALSE(server().checkpoint);
  // Not even the time of the check is kept: neither the alarm above nor this empty match sets it.
  EXPECT_EQ(server().last_monitor_ms, 0u);
}

TEST_F(OwnBinding, TheBindingNamesTheValidDevicesInDeviceOrderAtMostSixteen) {
  // The first binding creates the identity, whose signing key is needed below to issue
  // certificates for the other devices.
  ASSERT_TRUE(bind_account(*worker_, kt_, {"s", "Desk"}));
  const identity::KeyStore& keys = *worker_->keystore;
  const std::uint64_t now_s = kNow / 1000;
  std::vector<identity::DeviceCertificate> others;
  for (int i = 0; i < 17; ++i) {
    auto device = identity::keystore::generate_device_keys();
    ASSERT_TRUE(device);
    // The first one's certificate ends this very second.
    const std::uint64_t ends = i == 0 ? now_s : now_s + 86'400;
    auto issued = identity::keystore::issue_device_certificate(
        *keys.signing_key(), device->public_keys(), "Other", now_s - 60, ends);
    ASSERT_TRUE(issued);
    others.push_back(issued->certificate);
  }
  // The worker holds the other devices as one encoded list; writing it directly stands in for
  // having learnt them from the server.
  worker_->identity.own_devices = link::encode_device_certificates(others);
  auto bound = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_TRUE(bound) << bound.error();
  const auto& listed = std::get<c::reply::Binding>(*bound).records.device_certificates;
  ASSERT_EQ(listed.size(), 16u);
  std::vector<identity::DeviceId> ids;
  for (const auto& bytes : listed) {
    ids.push_back(identity::codec::decode_device_certificate(bytes)->device_id);
  }
  // A fixed order by device id makes the bytes independent of the order in which devices were
  // learnt, so an unchanged set gives an unchanged binding.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::find(ids.begin(), ids.end(), others[0].device_id), ids.end());
}

TEST_F(OwnBinding, KeyTransparencyFailuresBecomeTheOwnBindingOutcome) {
  // Two heads of the same epoch 3 with different roots: a log that signed both has contradicted
  // itself.
  const kt::HeadEvidence evidence{kt::EvidenceKind::TwoRoots,
                                  *kt::codec::decode_signed_head(head(3, 1)),
                                  *kt::codec::decode_signed_head(head(3, 2))};
  kt::AccountLabel someone;
  someone.id.fill(0xb2);
  const std::string own_key_text = KtError::own_key_changed(4, 6).message();
  // One failing proof with the outcome to be reported and what must be on record afterwards; an
  // empty optional means that nothing may be recorded.
  struct Case {
    Bytes proof;
    c::OwnLabelCheck expected;
    std::optional<std::string> misbehaviour;
    std::optional<std::string> alarm;
  };
  std::vector<Case> cases;
  const std::string malformed =
      KtError::malformed(kt::KtCodecError::truncated("history proof")).message();
  // These bytes were never entered in the table, so the fixture's verifier reports them as
  // malformed.
  cases.push_back({Bytes(3, 0x77), own::OwnLabelUnverified{malformed}, {}, {}});
  // The proof verifies, but for another account's label. That settles nothing about our own label,
  // so the outcome is unverified and no finding is kept.
  cases.push_back({history(someone, {own(1, 1, 1)}),
                   own::OwnLabelUnverified{KtError::wrong_label().message()},
                   {},
                   {}});
  cases.push_back({refused(KtError::equivocation(evidence)),
                   own::OwnLabelMisbehaviour{KtError::equivocation(evidence).message()},
                   KtError::equivocation(evidence).message(),
                   {}});
  const std::string alarm =
      "Someone else's key was bound to your account on this server (" + own_key_text +
      "). If this wasn't you, the server or someone with access to it is impersonating you.";
  // The same error kind is an alarm here and not misbehaviour: the log may be consistent while the
  // key in it is not ours.
  cases.push_back({refused(KtError::own_key_changed(4, 6)), own::OwnLabelAlarm{alarm}, {}, alarm});
  for (auto& test : cases) {
    // Findings outlive a request, so each case starts with both cleared; otherwise one left by an
    // earlier case would be read as this one's.
    server().alarm.reset();
    server().misbehaviour.reset();
    EXPECT_EQ(outcome(monitor(test.proof)), test.expected);
    restart();
    EXPECT_EQ(server().misbehaviour, test.misbehaviour);
    EXPECT_EQ(server().alarm, test.alarm);
    // A failed check must not advance the heads, which stay at epoch 9 from opening the server.
    EXPECT_EQ(server().heads, heads_of({9}));
  }
  // Of the four cases only the two conflicting heads leave evidence; the other failures have none
  // to keep.
  EXPECT_EQ(server().evidence.size(), 1u);
}

TEST_F(OwnBinding, AHeadAnnouncedBeyondTheLogAsksForAnAudit) {
  // The server was opened at epoch 9, so the held head is set back to 3 to open a gap up to the
  // proof's head.
  server().heads = heads_of({3});
  // The one version is this device's own, so the history would pass as consistent; only the gap
  // keeps it from becoming the checkpoint.
  server().published = {{own_value(1)}};
  const auto reply = monitor(history(own_label(), {own(1, 4, 1)}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, c::CryptoReply(c::reply::AuditRange{3, 9}));
  restart();
  // The proof's head is stored as the target while the held heads stay at epoch 3: the log counts
  // as reaching 9 only after the audit from 3 to 9.
  EXPECT_EQ(server().target.bytes, head(9));
  EXPECT_FALSE(server().checkpoint);
  EXPECT_EQ(server().heads, heads_of({3}));
}

TEST_F(OwnBinding, RequestsTheServerCannotAnswerAreRefused) {
  const Bytes proof = history(own_label(), {own(1, 1, 1)});
  // A guest session has no account id. The monitors refuse it for the id's length, and binding
  // refuses it with a message of its own.
  auto guest = open_request(3, "guest");
  guest.account_id.clear();
  ASSERT_TRUE(open_server(*worker_, kt_, std::move(guest)));
  EXPECT_EQ(monitor_own_account(*worker_, kt_, {"guest", proof, {}}).error(),
            "an account id is 16 bytes");
  EXPECT_EQ(monitor_own_name(*worker_, kt_, {"guest", {}, proof, {}}).error(),
            "an account id is 16 bytes");
  EXPECT_EQ(bind_account(*worker_, kt_, {"guest", "Desk"}).error(),
            "a guest has no account to bind");
  EXPECT_EQ(bind_account(*worker_, kt_, {"t", "Desk"}).error(),
            "not connected to this server's key-transparency log");
  EXPECT_EQ(monitor_own_account(*worker_, kt_, {"t", proof, {}}).error(),
            "not connected to this server's key-transparency log");
  // The server was opened with the name \"alice\"; a request to monitor another name is refused
  // before its proof matters.
  EXPECT_EQ(monitor_name("bob", proof).error(), "not our name on this server");
  server().registration.reset();
  EXPECT_EQ(monitor_name({}, proof).error(), "no registration to monitor on this server");
}

TEST_F(OwnBinding, TheOwnNameAndRegistrationLabelsFollowTheirChecks) {
  // A name differing only in case names the same label.
  const Bytes by_name =
      history(kt::NameLabel{"alice"}, {binds(2, 6, kAccount), binds(1, 2, kAccount)});
  EXPECT_EQ(outcome(monitor_name("ALice", by_name)),
            c::OwnLabelCheck(own::OwnLabelConsistent{2, true}));
  restart();
  EXPECT_EQ(server().labels.at("name:alice"), (state::LabelCheckpoint{2, 6}));

  // An entry at version 2, then two versions that bind another account: the alarm names 3.
  const Bytes moved = history(
      kt::NameLabel{"alice"},
      {binds(4, 9, kOther), binds(3, 8, kOther), binds(2, 6, kAccount), binds(1, 2, kAccount)});
  const std::string alarm =
      "The server bound your name \"alice\" to another account (version 3 at epoch 8). People who "
      "look you up by it would reach someone else.";
  EXPECT_EQ(outcome(monitor_name("alice", moved)), c::OwnLabelCheck(own::OwnLabelAlarm{alarm}));
  restart();
  EXPECT_EQ(server().alarm, alarm);
  // As with the account label, an alarm leaves the recorded entry at version 2, the last one that
  // bound our account.
  EXPECT_EQ(server().labels.at("name:alice"), (state::LabelCheckpoint{2, 6}));

  // The entry's version at another epoch is a contradiction.
  const Bytes shifted =
      history(kt::NameLabel{"alice"}, {binds(2, 7, kAccount), binds(1, 2, kAccount)});
  const auto answer = outcome(monitor_name("alice", shifted));
  ASSERT_TRUE(std::holds_alternative<own::OwnLabelMisbehaviour>(answer));
  restart();
  EXPECT_EQ(server().misbehaviour, std::get<own::OwnLabelMisbehaviour>(answer).text);

  // Without a name the label is the registration number; only its newest version binds another
  // account, so nothing changes and the flag is false.
  const Bytes by_number =
      history(kt::RegistrationLabel{42}, {binds(2, 5, kOther), binds(1, 2, kAccount)});
  EXPECT_EQ(outcome(monitor_name({}, by_number)),
            c::OwnLabelCheck(own::OwnLabelConsistent{2, false}));
}

TEST_F(OwnBinding, AFailedSaveAfterRenewalKeepsTheOldCertificateInMemoryAndOnDisk) {
  ASSERT_TRUE(trust::create_identity(*worker_, "Desk"));
  const identity::DeviceCertificate before = worker_->keystore->device_certificate();
  // One second inside the thirty-day window, so bind_account has to renew and therefore has to
  // write the key store.
  const std::uint64_t now_s = before.not_after - kRenewAheadSeconds + 1;
  worker_->now_ms = [now_s] { return now_s * 1000; };
  // The store cannot make its temporary file, so the renewed key store cannot be written.
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "keystore.new"));

  auto bound = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_FALSE(bound);
  // The text is that of EEXIST, error 17 on Linux, caused by the directory that occupies the
  // temporary file's name.
  EXPECT_EQ(bound.error(), "cannot save the keystore: File exists (os error 17)");
  // Had the held certificate been replaced before the failed write, the worker would use one that
  // a restart would lose.
  EXPECT_EQ(worker_->keystore->device_certificate(), before);

  // Once the store can write again the renewal goes through.
  std::filesystem::remove(dir_ / "keystore.new");
  // The clock still stands inside the window, so this request attempts the same renewal and
  // differs only in that the write can succeed.
  auto again = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(worker_->keystore->device_certificate(), before);
}

}  // namespace
}  // namespace marvek::crypto_worker::worker

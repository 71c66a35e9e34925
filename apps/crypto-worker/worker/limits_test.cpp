/*
 * Runs check_request_limits over a table of hand-built requests, most of them at a bound or just
 * past it, and compares the returned label with the expected one. Small builders make requests
 * with short, valid fields and a helper alters a copy in place, so a row normally fails for the
 * field it names. The other tests mark off the neighbouring steps: malformed bytes already stop in
 * from_bytes, and handle_request turns a label into an error reply.
 */
#include "crypto-worker/worker/limits.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto-worker/worker/handle.hpp"
#include "ipc/framing.hpp"

namespace marvek::crypto_worker::worker {
namespace {

namespace c = marvek::ipc::records::crypto;
namespace r = c::request;
namespace ca = c::call_action;

// The byte value is arbitrary, since the rows vary only the length.
Bytes n_bytes(std::size_t n) { return Bytes(n, 0x41); }
std::string n_text(std::size_t n) { return std::string(n, 'a'); }
// Sixteen bytes is the length the id rows accept; the 15 and 17 byte ids below miss it by one on
// either side.
const Bytes kId = n_bytes(16);

// The defaults lie inside all three witness bounds, so an argument breaks only its own bound:
// settings(1, 169) still has one 32-byte key and fails on the hours alone.
c::KeyTransparencySettings settings(std::size_t witnesses = 1, std::uint32_t hours = 24,
                                    std::size_t key = 32) {
  c::KeyTransparencySettings s;
  s.max_age_hours = hours;
  for (std::size_t i = 0; i < witnesses; ++i) s.witnesses.push_back({n_text(key), true});
  return s;
}
// Passes as it stands, with the optional parts left empty. An empty account id is accepted here,
// while ShowContact with an empty one is refused.
r::OpenServer open_server() {
  return r::OpenServer{"s", "label", n_bytes(32), {}, n_bytes(100), {}, settings(), {}};
}
// The bound is on both lists together: 40 + 24 = 64 entries pass and 40 + 25 = 65 fail. One-byte
// entries stay far below the size bound for a single certificate.
c::CertificateRecord record(std::size_t certificates, std::size_t revocations) {
  c::CertificateRecord rec;
  rec.device_signing_certificate = n_bytes(10);
  rec.device_certificates.assign(certificates, n_bytes(1));
  rec.revocations.assign(revocations, n_bytes(1));
  return rec;
}
// Sets only the server key and a valid account id; each row fills in the proof fields it wants to
// test.
r::LookUpContact lookup() {
  r::LookUpContact q;
  q.server_key = "s";
  q.account_id = kId;
  return q;
}
// Takes the value by value and returns it after the change, so a request can be altered inside the
// table's braces. It works on parts of a request too: the AddDevices row uses it to make the sixth
// of 32 key packages too long.
template <class T, class F>
T with(T value, F&& change) {
  change(value);
  return value;
}
// Each character is four bytes of UTF-8, so 16385 of them make 65540 bytes, just over the 65536
// that pass. Counted as characters they would be well inside the bound, so the row shows that the
// text is measured in bytes.
std::string four_byte_text(std::size_t characters) {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) out += "\xF0\x9F\x98\x80";
  return out;
}

// The text in `what` is printed when the row fails. An empty label means that the request is
// expected to pass.
struct Row {
  const char* what;
  c::CryptoRequest request;
  std::optional<std::string_view> label;
};

// Rows that break several bounds pin the order of the checks as well as the bounds. A call with
// generation 0, an empty signal and peer 0 must answer "call generation", so reordering the checks
// fails here even when each number is right.
TEST(RequestLimits, EachBoundPassesAtItsLimitAndFailsJustPastIt) {
  using L = std::optional<std::string_view>;
  const L ok;
  const std::vector<Row> rows = {
      {"server key 512", r::ForgetServer{n_text(512)}, ok},
      {"server key 513", r::ForgetServer{n_text(513)}, "server key"},
      {"server key wins over every other field",
       r::Audit{n_text(513), n_bytes(2000), n_bytes(6'291'457)}, "server key"},
      {"generation 0 wins over a bad action", r::Call{0, ca::KeyMessage{0, {}}}, "call generation"},
      {"signal 0", r::Call{1, ca::KeyMessage{1, {}}}, "call signal"},
      {"signal 1", r::Call{1, ca::KeyMessage{1, n_bytes(1)}}, ok},
      {"signal 16384", r::Call{1, ca::SendDirect{1, true, n_bytes(16'384)}}, ok},
      {"signal 16385", r::Call{1, ca::SendDirect{1, true, n_bytes(16'385)}}, "call signal"},
      {"signal before peer", r::Call{1, ca::KeyMessage{0, {}}}, "call signal"},
      {"peer 0 with a valid signal", r::Call{1, ca::KeyMessage{0, n_bytes(1)}}, "call peer"},
      {"publish peer 0", r::Call{1, ca::Publish{0}}, "call peer"},
      {"link host 513", r::Call{1, ca::OpenLink{"", n_text(513), false}}, "call link"},
      {"link 512", r::Call{1, ca::OpenLink{n_text(512), n_text(512), false}}, ok},
      {"attach has no test", r::Call{1, ca::AttachEndpoint{}}, ok},
      {"open server", open_server(), ok},
      {"16 witnesses", with(open_server(), [](auto& q) { q.settings = settings(16); }), ok},
      {"17 witnesses", with(open_server(), [](auto& q) { q.settings = settings(17); }),
       "at most 16 witnesses"},
      {"max_age_hours 0", with(open_server(), [](auto& q) { q.settings = settings(1, 0); }),
       "max_age_hours is 1 to 168"},
      {"max_age_hours 168", with(open_server(), [](auto& q) { q.settings = settings(1, 168); }),
       ok},
      {"max_age_hours 169", with(open_server(), [](auto& q) { q.settings = settings(1, 169); }),
       "max_age_hours is 1 to 168"},
      {"witness key 4097", with(open_server(), [](auto& q) { q.settings = settings(1, 24, 4097); }),
       "a witness key exceeds 4096 bytes"},
      {"witness count wins over the head",
       with(open_server(),
            [](auto& q) {
              q.settings = settings(17);
              q.head = n_bytes(1025);
            }),
       "at most 16 witnesses"},
      {"head 1025", with(open_server(), [](auto& q) { q.head = n_bytes(1025); }), "head"},
      {"open server with an account id", with(open_server(), [](auto& q) { q.account_id = kId; }),
       ok},
      {"open server account id 15",
       with(open_server(), [](auto& q) { q.account_id = n_bytes(15); }), "account id"},
      {"registration name 513",
       with(open_server(),
            [](auto& q) {
              q.registration = c::Registration{1, n_text(513)};
            }),
       "name"},
      {"checkpoint 73729",
       with(open_server(), [](auto& q) { q.witnessed_checkpoint = n_bytes(73'729); }),
       "witnessed checkpoint"},
      {"account id empty elsewhere", r::ShowContact{"s", {}}, "account id"},
      {"account id 15", r::VerifyContact{"s", n_bytes(15)}, "account id"},
      {"incoming message, no account", r::IncomingMessage{"s", kId, 1, {}, {}, {}}, ok},
      {"audit 6291456", r::Audit{"s", {}, n_bytes(6'291'456)}, ok},
      {"audit 6291457", r::Audit{"s", {}, n_bytes(6'291'457)}, "audit"},
      {"record 40 + 24", with(lookup(), [](auto& q) { q.record = record(40, 24); }), ok},
      {"record 40 + 25", with(lookup(), [](auto& q) { q.record = record(40, 25); }),
       "record entries"},
      {"record certificate 8193",
       with(lookup(),
            [](auto& q) {
              // One entry keeps the count within its bound, so the 8193-byte account statement is
              // the only fault. It is reported under the same "certificate" label.
              q.record = record(1, 0);
              q.record->account_statement = n_bytes(8193);
            }),
       "certificate"},
      {"lookup 6291457", with(lookup(), [](auto& q) { q.lookup = n_bytes(6'291'457); }), "lookup"},
      {"lookup checks its proofs before the lookup",
       with(lookup(),
            [](auto& q) {
              q.lookup = n_bytes(6'291'457);
              q.name_lookup = n_bytes(6'291'457);
            }),
       "name lookup"},
      {"key package count 16", r::KeyPackages{"s", 16, false}, ok},
      {"key package count 17", r::KeyPackages{"s", 17, false}, "key packages"},
      {"33 key packages", r::DirectGroup{"s", kId, kId, std::vector<Bytes>(33, n_bytes(1))},
       "key packages"},
      {"a key package of 4097",
       r::AddDevices{
           "s", kId,
           with(std::vector<Bytes>(32, n_bytes(1)), [](auto& v) { v[5] = n_bytes(4097); })},
       "key package"},
      {"conversation id 17", r::ChannelGroup{"s", n_bytes(17)}, "conversation id"},
      {"text 65536", r::EncryptText{"s", kId, kId, n_text(65'536)}, ok},
      {"text of 16385 four-byte characters", r::EncryptText{"s", kId, kId, four_byte_text(16'385)},
       "text"},
      {"idempotency key 0", r::SentAcknowledgement{"s", kId, {}, 1}, "idempotency key"},
      {"welcome 2097153", r::Welcome{"s", kId, kId, n_bytes(2'097'153), {}, 0}, "welcome"},
      {"link code 33", r::LinkJoin{n_text(33), {}, ""}, "link code"},
      {"link message 65", r::LinkComplete{n_bytes(65), {}}, "link message"},
      {"device keys 2049", r::LinkComplete{{}, n_bytes(2049)}, "device keys"},
      {"bundle 2097152", r::LinkAccept{n_bytes(2'097'152)}, ok},
      {"device name 65", r::CreateIdentity{n_text(65)}, "device name"},
      {"status has no test", r::IdentityStatus{}, ok},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing row by name.
  for (const Row& row : rows) {
    EXPECT_EQ(check_request_limits(row.request), row.label) << row.what;
  }
}

TEST(RequestLimits, EncodingFaultsAreDecodingFailuresNotBounds) {
  using ipc::framing::from_bytes;
  // Bytes{40} is a single byte of value 40, not forty bytes. The two longer inputs differ only in
  // their last byte: 2 is refused as a bool and 1 decodes.
  EXPECT_EQ(from_bytes<c::CryptoRequest>(Bytes{40}).error(), ipc::framing::CodecFailure::Custom);
  EXPECT_EQ(from_bytes<c::CryptoRequest>(Bytes{17, 1, 's', 2}).error(),
            ipc::framing::CodecFailure::BadBool);
  EXPECT_TRUE(from_bytes<c::CryptoRequest>(Bytes{17, 1, 's', 1}));
}

TEST(RequestLimits, HandleAnswersBoundsFirstAndEveryRequestWithOneReply) {
  auto dir = std::filesystem::temp_directory_path() / "marvek-crypto-handle-XXXXXX";
  std::string pattern = dir.string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and from here on `pattern`
  // holds the real directory name.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  {
    // The inner block ends the worker, and the store moved into it, before remove_all deletes
    // their directory.
    auto opened = store::open_store(pattern, std::filesystem::path(pattern) / store::kKeyFile);
    ASSERT_TRUE(opened);
    auto worker = state::load_worker_state(std::move(*opened));
    ASSERT_TRUE(worker);
    EXPECT_EQ(handle_request(*worker, r::ForgetServer{n_text(513)}),
              c::CryptoReply(c::error_reply("out of bounds: server key")));
    // A request within its bounds reaches its handler, and a worker loaded from a new store
    // reports a default Status.
    EXPECT_EQ(handle_request(*worker, r::IdentityStatus{}), c::CryptoReply(c::reply::Status{}));
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace marvek::crypto_worker::worker

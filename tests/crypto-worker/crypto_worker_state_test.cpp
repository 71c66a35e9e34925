// The crypto worker program starting on stores whose documents were sealed by the store code:
// the load order, the texts that end a start-up, and that starting writes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "crypto-worker/state/state.hpp"
#include "crypto-worker/store/store.hpp"
#include "identity/codec/sealed_value.hpp"
#include "support/temp_dir.hpp"
#include "worker_process.hpp"

namespace marvek {
namespace {

using namespace marvek::testing;
namespace cs = crypto_worker::state;
namespace store = crypto_worker::store;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Sends no request, so the outcome shows the start-up alone: 0 when the documents load, 1 when one
// of them stops it.
Outcome start(const TempDir& dir) {
  WorkerProcess p({kWorker, "--data", dir.path()}, Input::Pipe);
  EXPECT_TRUE(p.started());
  return p.finish();
}

// Maps each file name to its bytes. Two equal maps mean that no file was added, removed or changed
// in between.
std::map<std::string, Bytes> contents(const std::filesystem::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// Writes the files through the store code, then releases the store's lock.
void prepare(const TempDir& dir, const std::map<std::string, Bytes>& plain, int purpose = 5) {
  // Opening the store also creates the key under which the documents are sealed, so the worker can
  // open them later. A failed ASSERT in here leaves this function but not the test that called it.
  auto s = store::open_store(dir.path(), dir / store::kKeyFile);
  ASSERT_TRUE(s) << s.error().message();
  for (const auto& [name, bytes] : plain) {
    // 5 is the purpose that the normal write path uses. Other numbers are sealed by hand under the
    // same key, so that the purpose is the one thing wrong with the file.
    if (purpose == 5) {
      ASSERT_TRUE(store::write_sealed_file(*s, name, bytes));
    } else {
      auto sealed = identity::codec::seal(s->key(), static_cast<std::uint8_t>(purpose), bytes);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(
          store::write_atomically(dir / name, identity::codec::encode_sealed_value(*sealed)));
    }
  }
}

// A small state that loads without error, for cases where the fault has to come from something
// else.
constexpr std::string_view kState = R"({"version":7,"device_name":"d","servers":{},"verified":{}})";

TEST(CryptoWorkerState, DocumentsThatLoadAreLeftAsTheyWere) {
  TempDir dir;
  {
    // The store is closed at the end of this block. If it stayed open, the worker would stop at
    // the lock and never reach the documents.
    auto s = store::open_store(dir.path(), dir / store::kKeyFile);
    ASSERT_TRUE(s);
    cs::State identity;
    identity.version = 7;
    // The server, alias and contact give the loader nested records to go through, not just an
    // empty document.
    cs::ServerState& server = identity.servers["k"];
    server.label = "Home";
    server.aliases[7] = std::string(32, 'a');
    server.contacts[std::string(32, 'a')].state.value = cs::Schema::KeyChanged{true};
    ASSERT_TRUE(cs::save_identity_state(*s, identity));
    cs::MlsProvider provider;
    provider.storage = SecretBytes(Bytes{1, 2});
    ASSERT_TRUE(cs::save_mls_state(*s, cs::MlsState{}, provider));
    ASSERT_TRUE(store::write_sealed_file(*s, store::kRecoveryFile, bytes_of("KEY")));
  }
  const auto before = contents(dir.path());
  const Outcome o = start(dir);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // Equal bytes show that loading does not save the documents again, not even with the same
  // content.
  EXPECT_EQ(contents(dir.path()), before);
  // And again: a restart reads what the first run left.
  EXPECT_EQ(start(dir).status, 0);
}

// A server record whose contact has a trust state of no known kind.
const std::string kBadContact =
    R"({"version":1,"device_name":"d","servers":{"k":["L","AQ==",[],"","","",[],null,0,null,)"
    R"(null,[],{"c":[null,0,null,0,null,false,0,{"state":"elsewhere"},null]}]},"verified":{}})";

TEST(CryptoWorkerState, DamagedDocumentsEndTheStartUpWithTheirTexts) {
  struct Case {
    std::map<std::string, Bytes> files;
    std::string text;
  };
  // The columns count from 1. In the first row find gives the offset of the opening quote, and the
  // quoted word is 11 characters long, so adding 11 gives the column of its closing quote. The
  // bytes 0xC3 0x28 and 0xFF are not valid UTF-8, which is what the recovery key fails on. Three
  // mls bytes give the fixed "corrupt" text, while four zero bytes get past that check and fail
  // with a longer message.
  const std::vector<Case> cases = {
      {{{"state", bytes_of(kBadContact)}},
       "the worker state: unknown variant `elsewhere`, expected one of `unknown`, "
       "`no_identity`, `unverified`, `verified`, `key_changed`, `unavailable`, `misbehaviour` "
       "at line 1 column " +
           std::to_string(kBadContact.find(R"("elsewhere")") + 11)},
      {{{"state", bytes_of(R"({"version":1,"device_name":"d","verified":{}})")}},
       "the worker state: missing field `servers` at line 1 column 45"},
      {{{"mls", Bytes{0, 0, 0}}}, "the MLS state is corrupt"},
      {{{"recovery", Bytes{0xC3, 0x28}}}, "the pending recovery key"},
      // "state" is read before "recovery", and "recovery" before "mls".
      {{{"state", bytes_of("[1]")}, {"recovery", Bytes{0xFF}}, {"mls", Bytes{}}},
       "the worker state: invalid length 1, expected struct State with 7 elements at line 1 "
       "column 3"},
      {{{"state", bytes_of(kState)}, {"recovery", Bytes{0xFF}}, {"mls", Bytes{}}},
       "the pending recovery key"},
      {{{"state", bytes_of(kState)}, {"recovery", bytes_of("K")}, {"mls", Bytes{0, 0, 0, 0}}},
       "the MLS state: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    prepare(dir, c.files);
    // Taken after prepare, so the snapshot includes the key and lock files as well as the damaged
    // documents.
    const auto before = contents(dir.path());
    const Outcome o = start(dir);
    EXPECT_EQ(o.status, 1) << c.text;
    const std::string prefix = "marvek-crypto-worker: " + c.text;
    // A text ending in a colon and a space fixes just the start of the message. The size must
    // exceed the prefix plus its newline, so some detail has to follow.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(o.err.starts_with(prefix) && o.err.size() > prefix.size() + 1) << o.err;
    } else {
      EXPECT_EQ(o.err, prefix + "\n");
    }
    EXPECT_EQ(contents(dir.path()), before) << c.text;  // nothing repaired or discarded
  }
}

TEST(CryptoWorkerState, AStateSealedForAnotherPurposeEndsTheStartUp) {
  TempDir dir;
  // The state itself is valid, so the purpose 1 is what must stop the start-up.
  prepare(dir, {{"state", bytes_of(kState)}}, 1);
  const Outcome o = start(dir);
  EXPECT_EQ(o.status, 1);
  // The message names the file, "state", and not "the worker state" as the parse errors do: the
  // refusal comes while unsealing, before the content is parsed.
  EXPECT_TRUE(o.err.starts_with("marvek-crypto-worker: state: ")) << o.err;
  EXPECT_TRUE(o.err.ends_with("sealed for another purpose\n")) << o.err;
}

}  // namespace
}  // namespace marvek

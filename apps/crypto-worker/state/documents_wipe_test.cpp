// Reading and writing the state documents must give no copy of their texts back to the heap
// unwiped. While a test watches, every block freed through operator delete is searched for a
// marker placed in the document. One replacement serves every test of this program; it only
// looks while a test asks it to.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "crypto-worker/mls/conversation.hpp"
#include "crypto-worker/state/documents.hpp"

namespace {

thread_local const char* watched = nullptr;
thread_local std::size_t watched_size = 0;
thread_local std::size_t freed_with_marker = 0;
// Set: the marker is looked for as a JSON array of its byte values holds it, one number in each
// value of the array's block, at this offset inside the value.
thread_local std::optional<std::size_t> watched_number_offset;

bool holds_as_numbers(const unsigned char* block, std::size_t size) {
  constexpr std::size_t kStride = sizeof(marvek::json::Value);
  const std::size_t offset = *watched_number_offset;
  for (std::size_t start = 0; start + watched_size * kStride <= size; ++start) {
    bool all = true;
    for (std::size_t i = 0; all && i < watched_size; ++i) {
      std::uint64_t number = 0;
      std::memcpy(&number, block + start + i * kStride + offset, sizeof number);
      all = number == static_cast<unsigned char>(watched[i]);
    }
    if (all) return true;
  }
  return false;
}

void* allocate(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (p != nullptr && watched != nullptr) {
    const std::size_t size = malloc_usable_size(p);
    if (watched_number_offset ? holds_as_numbers(static_cast<const unsigned char*>(p), size)
                              : memmem(p, size, watched, watched_size) != nullptr) {
      ++freed_with_marker;
    }
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace marvek::crypto_worker::state {
namespace {

// How many blocks freed while `f` runs hold the marker.
template <class F>
std::size_t freed_holding(std::string_view marker, F&& f) {
  freed_with_marker = 0;
  watched_size = marker.size();
  watched = marker.data();
  f();
  watched = nullptr;
  return freed_with_marker;
}

// The same for blocks holding the marker's bytes as the numbers of a JSON array. A growing array
// leaves its first values behind in the older blocks, so a short marker is the first bytes of a
// longer text.
template <class F>
std::size_t freed_holding_as_numbers(std::string_view marker, F&& f) {
  constexpr std::uint64_t kProbe = 0x0123456789ABCDEF;
  const json::Value number(kProbe);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&number);
  for (std::size_t at = 0; at + sizeof kProbe <= sizeof number; ++at) {
    if (std::memcmp(bytes + at, &kProbe, sizeof kProbe) == 0) watched_number_offset = at;
  }
  EXPECT_TRUE(watched_number_offset);
  if (!watched_number_offset) return 0;
  const std::size_t freed = freed_holding(marker, std::forward<F>(f));
  watched_number_offset.reset();
  return freed;
}

std::string_view text_of(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.view().data()), bytes.size()};
}

// Keeps the compiler from dropping an allocation it can see is never read.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Each case has a marker of its own: a state dropped after one case is not wiped, and its
// blocks could come back in the next.
std::string marker(std::string_view name) { return "wipe-marker-" + std::string(name) + "-Qz7"; }

TEST(DocumentWiping, TheProbeSeesAnUnwipedBlockAndNotAWipedOne) {
  const std::string m = marker("probe");
  EXPECT_EQ(freed_holding(m,
                          [&] {
                            std::string copy = m;
                            keep(copy.data());
                          }),
            1u);
  EXPECT_EQ(freed_holding(m,
                          [&] {
                            std::string copy = m;
                            keep(copy.data());
                            secure_wipe(copy.data(), copy.capacity());
                          }),
            0u);
}

// Texts that the writer copies as they are, that it escapes, and that the reader decodes, each
// also as a short text kept inside its string object; the marker is in every text of the state
// that the document carries, map keys and base64 included.
TEST(DocumentWiping, SavingAndReadingTheIdentityStateLeavesNoCopy) {
  struct Case {
    std::string_view name;
    std::string (*text)(const std::string& m);
  };
  const Case cases[] = {
      {"plain", [](const std::string& m) { return "laptop " + m + " of Ann"; }},
      {"quote", [](const std::string& m) { return "My \"home\" " + m; }},
      {"escapes", [](const std::string& m) { return "caf\xc3\xa9\t\\" + m + "\x01\n"; }},
      {"short", [](const std::string&) { return std::string("\"Zq8x7"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = c.name == "short" ? std::string("Zq8x7") : marker(c.name);
    const std::string text = c.text(m);
    State s;
    s.device_name = text;
    if (c.name != "short") {
      ServerState server;
      server.label = text;  // the first of many fields: copied whenever its object grows
      server.alarm = text;
      server.aliases[7] = text;
      server.contacts[text] = {};
      s.servers[text] = std::move(server);
      s.verified[text] = Verified{text, text, 5};
      s.witnessing.witnesses = {WitnessSetting{text, true}};
    }

    std::optional<Result<SecretBytes, JsonError>> written;
    EXPECT_EQ(freed_holding(m, [&] { written.emplace(write_state(s)); }), 0u);
    ASSERT_TRUE(*written);
    std::optional<Result<State, JsonError>> back;
    EXPECT_EQ(freed_holding(m, [&] { back.emplace(read_state(text_of(**written))); }), 0u);
    ASSERT_TRUE(*back) << (*back).error().message();
    EXPECT_EQ(**back, s);
  }
}

TEST(DocumentWiping, Base64TextsLeaveNoCopy) {
  // Canonical base64 of nine bytes, so that the text written is the marker itself.
  const std::string m = "WipeMarkerQQ";
  State s;
  s.own_devices = {ByteString{*decode_base64(m)}};
  std::optional<Result<SecretBytes, JsonError>> written;
  EXPECT_EQ(freed_holding(m, [&] { written.emplace(write_state(s)); }), 0u);
  ASSERT_TRUE(*written);
  ASSERT_NE(text_of(**written).find(m), std::string_view::npos);
  std::optional<Result<State, JsonError>> back;
  EXPECT_EQ(freed_holding(m, [&] { back.emplace(read_state(text_of(**written))); }), 0u);
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, s);
}

TEST(DocumentWiping, SavingAndReadingTheMlsStateLeavesNoCopy) {
  const std::string m = marker("mls");
  MlsState s;
  Conversation conversation;
  conversation.sent = {SentText{{}, {}, "sent \"" + m + "\"", false, {}, {}}};
  conversation.notices = {m};
  conversation.alarm = m;
  s.servers[m][m + "-conversation"] = std::move(conversation);
  std::optional<Result<SecretBytes, JsonError>> written;
  EXPECT_EQ(freed_holding(m, [&] { written.emplace(write_mls_state(s)); }), 0u);
  ASSERT_TRUE(*written);
  std::optional<Result<MlsState, JsonError>> back;
  EXPECT_EQ(freed_holding(m, [&] { back.emplace(read_mls_state(text_of(**written))); }), 0u);
  ASSERT_TRUE(*back) << (*back).error().message();
  EXPECT_EQ(**back, s);
}

// History keys are held in the conversations of the MLS state; a replaced group's reset drops
// them, and so does the worker's state when it goes.
TEST(DocumentWiping, HistoryKeysAreWipedWhenAConversationResetsAndWhenTheStateGoes) {
  // Long, so that the value trees grow while they hold it; its first 8 bytes are its own.
  const std::string m = "Qz7-history-key-marker-" + std::string(41, 'k');
  std::string numbers;
  for (const char c : m) {
    numbers += (numbers.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(c));
  }
  MlsState empty;
  empty.servers["s"].try_emplace("c");
  std::string text(text_of(*write_mls_state(empty)));
  const std::string no_keys = R"("keys":{})";
  ASSERT_NE(text.find(no_keys), std::string::npos);
  text.replace(text.find(no_keys), no_keys.size(), R"("keys":{"1":[)" + numbers + "]}");

  // The documents' value trees hold the key as numbers: the watch sees them in a tree dropped
  // unwiped, and reading and saving wipe theirs.
  const std::string_view first = std::string_view(m).substr(0, 8);
  EXPECT_GT(freed_holding_as_numbers(first,
                                     [&] {
                                       HistoryKeys keys;
                                       keys[1] = SecretBytes(as_bytes(m));
                                       const json::Value tree = json::to_value(keys);
                                       keep(&tree);
                                     }),
            0u);
  std::optional<Result<MlsState, JsonError>> back;
  EXPECT_EQ(freed_holding_as_numbers(first, [&] { back.emplace(read_mls_state(text)); }), 0u);
  ASSERT_TRUE(*back);
  EXPECT_EQ(freed_holding_as_numbers(first, [&] { EXPECT_TRUE(write_mls_state(**back)); }), 0u);

  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "dropped");
    auto read = read_mls_state(text);
    ASSERT_TRUE(read) << read.error().message();
    auto& conversation = read->servers.at("s").at("c");
    ASSERT_EQ(conversation.history.keys.size(), 1u);
    EXPECT_EQ(freed_holding(m,
                            [&] {
                              if (reset) {
                                mls::reset_conversation(conversation);
                              } else {
                                read = MlsState{};
                              }
                            }),
              0u);
  }
}

// The compact reader gives up at the white space after everything else was read; what it built
// goes wiped.
TEST(DocumentWiping, TheCompactReaderWipesWhatItReadBeforeGivingUp) {
  const std::string m = marker("given-up");
  const std::string text = R"({"a":")" + m + R"(","b":[")" + m + R"(\n"],")" + m + R"(":1} )";
  EXPECT_EQ(freed_holding(m, [&] { EXPECT_FALSE(read_compact_document(text)); }), 0u);
}

}  // namespace
}  // namespace marvek::crypto_worker::state

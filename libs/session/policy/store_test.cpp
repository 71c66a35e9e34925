/*
 * Exercises policy records as text and as the file `marvek-policy.json`. The text tests call
 * `parse_records` and `records_text` directly; the fixture tests change a store in a temporary
 * folder, then load the file again to compare disk with memory. A dereferenced `record` result
 * tells whether the record changed, while an error means the change was refused or not saved. The
 * last test runs several stores over one file, in turn and then from threads.
 */
#include "session/policy/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/files.hpp"
#include "session/address.hpp"
#include "session/profile/layout.hpp"
#include "session/temp_folder_test_support.hpp"

namespace marvek::session::policy {
namespace {

namespace fs = std::filesystem;

// Builds a JSON array of `count` names that cycle through `distinct` numbers, each padded with 'x'
// to at least `bytes`. Count 3 with distinct 2 gives "0xxx", "1xxx", "0xxx", so a list can be long
// without holding many different names.
std::string capability_list(std::size_t count, std::size_t distinct, std::size_t bytes = 4) {
  std::string list = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    std::string name = std::to_string(i % distinct);
    name.resize(std::max(name.size(), bytes), 'x');
    list += "\"" + name + "\"";
  }
  return list + "]";
}

TEST(PolicyRecords, ReadingRulesAndLimits) {
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or the refusal
  };
  const std::string kLimits = "the Marvek policy file exceeds its limits";
  // Columns count from 1: in the duplicate case column 34 is the closing quote of the second key,
  // and `marvuke` is refused there because it fills the same field as `marvek`. The limit applies
  // to distinct names, so 40 entries pass with 32 different names and fail with 33.
  const Case cases[] = {
      {R"({"a:1": {"marvuke": true}})", "ok"},
      {R"({"a:1": [true, ["x"]], "b:2": [false]})", "ok"},
      {R"({"a:1": {"marvek": true, "marvuke": false}})",
       "duplicate field `marvek` at line 1 column 34"},
      {R"({"a:1": {"marvek": true, "extra": 1}})",
       "unknown field `extra`, expected `marvek` or `capabilities` at line 1 column 32"},
      {R"({"a:1": {"capabilities": []}})", "missing field `marvek` at line 1 column 28"},
      {R"({"a:1": []})",
       "invalid length 0, expected struct Requirement with 2 elements at line 1 "
       "column 10"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"a:1": {"marvek": true}} {})", "trailing characters at line 1 column 27"},
      {R"({"a:1": {"marvek": true, "capabilities": )" + capability_list(33, 33) + "}}", kLimits},
      {R"({"a:1": {"marvek": true, "capabilities": )" + capability_list(40, 33) + "}}", kLimits},
      {R"({"a:1": {"marvek": true, "capabilities": )" + capability_list(40, 32) + "}}", "ok"},
      {R"({"a:1": {"marvek": true, "capabilities": )" + capability_list(1, 1, 64) + "}}", "ok"},
      {R"({"a:1": {"marvek": true, "capabilities": )" + capability_list(1, 1, 65) + "}}", kLimits},
  };
  for (const auto& c : cases) {
    auto read = parse_records(c.text);
    EXPECT_EQ(read ? "ok" : read.error().message(), c.outcome) << c.text;
  }
  auto read = parse_records(R"({"a:1": {"marvuke": true, "capabilities": ["b", "a", "b"]}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("a:1"), (Requirement{true, {"a", "b"}}));
}

TEST(PolicyRecords, WrittenForm) {
  EXPECT_EQ(*records_text({}), "{}");
  // The order of the input does not show: "b:2" is passed first but written second, and "e2ee/1"
  // comes before "history/1".
  EXPECT_EQ(*records_text({{"b:2", {true, {"history/1", "e2ee/1"}}}, {"a:1", {true, {}}}}), R"({
  "a:1": {
    "marvek": true,
    "capabilities": []
  },
  "b:2": {
    "marvek": true,
    "capabilities": [
      "e2ee/1",
      "history/1"
    ]
  }
})");
  EXPECT_EQ(address::lowercase_host_port("VoiceHost", 64738), "voicehost:64738");
  // Only ASCII letters are lowered: the bytes C3 89 stay as they are, X becomes x, and the spaces
  // are kept.
  EXPECT_EQ(address::lowercase_host_port(" \xC3\x89X ", 1), " \xC3\x89x :1");
}

class PolicyFile : public testing::TempFolderTest {
 protected:
  fs::path file() const { return dir_ / "marvek-policy.json"; }
  std::string shown_path() const { return session::layout::display_path(file()); }
  // EXPECT is used because ASSERT macros need a function returning void; after a failed load the
  // test goes on with an empty store.
  PolicyStore loaded() const {
    auto store = load(dir_);
    EXPECT_TRUE(store) << store.error().message();
    return store ? std::move(*store) : PolicyStore{};
  }
};

TEST_F(PolicyFile, MissingFileIsAnEmptyStoreAndNothingIsWrittenUntilAChange) {
  PolicyStore store = loaded();
  EXPECT_EQ(store.path, file());
  EXPECT_EQ(lookup(store, "h", 1), Requirement{});
  ASSERT_TRUE(forget(store, "h", 1));
  EXPECT_EQ(*record(store, "h", 1, false, {}), false);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(store.records.size(), 1u);  // the empty record, in memory only

  const std::vector<std::string> capabilities{"b", "a", "b"};
  EXPECT_EQ(*record(store, "H", 1, true, capabilities), true);
  EXPECT_EQ(contents(file()), R"({
  "h:1": {
    "marvek": true,
    "capabilities": [
      "a",
      "b"
    ]
  }
})");
  EXPECT_EQ(lookup(loaded(), "h", 1), (Requirement{true, {"a", "b"}}));
}

TEST_F(PolicyFile, RecordsOnlyGrow) {
  PolicyStore store = loaded();
  ASSERT_TRUE(record(store, "h", 1, true, std::vector<std::string>{"x"}));
  // Spoke false with nothing new: unchanged, nothing written.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // A new file put in place of the old one would have a different inode number, so an equal number
  // shows that none was.
  const ino_t before = st.st_ino;
  EXPECT_EQ(*record(store, "h", 1, false, std::vector<std::string>{"x"}), false);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before);
  EXPECT_TRUE(lookup(store, "h", 1).marvek);

  // A full set takes no new name; only the flag may still change.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("c" + std::to_string(100 + i));
  // The 40 names run from c100 to c139, and c131 is the 32nd of them. Gaining names counts as a
  // change even though the flag stays false.
  EXPECT_EQ(*record(store, "g", 2, false, many), true);
  EXPECT_EQ(lookup(store, "g", 2).capabilities.size(), 32u);
  EXPECT_TRUE(lookup(store, "g", 2).capabilities.contains("c131"));
  EXPECT_EQ(*record(store, "g", 2, false, std::vector<std::string>{"new"}), false);
  EXPECT_EQ(*record(store, "g", 2, true, std::vector<std::string>{"new"}), true);
  EXPECT_EQ(lookup(loaded(), "g", 2), (Requirement{true, lookup(store, "g", 2).capabilities}));

  // Same host in other letters shares the record; another port does not; a key stored with
  // capitals is loaded but never reached.
  EXPECT_TRUE(lookup(store, "G", 2).marvek);
  EXPECT_FALSE(lookup(store, "g", 3).marvek);
  put(file(), R"({"Big:1": {"marvek": true}})");
  store = loaded();
  EXPECT_TRUE(store.records.contains("Big:1"));
  EXPECT_FALSE(lookup(store, "Big", 1).marvek);
  // The name is lowered here too, so "big:1" is sought, nothing is removed, and the call still
  // succeeds.
  ASSERT_TRUE(forget(store, "Big", 1));
  EXPECT_TRUE(loaded().records.contains("Big:1"));
}

TEST_F(PolicyFile, ForgetRemovesAndSaves) {
  PolicyStore store = loaded();
  ASSERT_TRUE(record(store, "a", 1, true, {}));
  ASSERT_TRUE(record(store, "b", 1, true, {}));
  ASSERT_TRUE(forget(store, "A", 1));
  EXPECT_FALSE(lookup(store, "a", 1).marvek);
  EXPECT_EQ(loaded().records.size(), 1u);
  EXPECT_TRUE(lookup(loaded(), "b", 1).marvek);
}

TEST_F(PolicyFile, LoadFailuresAndTheRecordLimit) {
  put(file(), "");
  EXPECT_EQ(load(dir_).error().message(),
            shown_path() + ": " + "EOF while parsing a value at line 1 column 0");
  // Spaces alone would not parse either, so this message shows that the size is checked before the
  // text.
  put(file(), std::string(kPolicyFileLimit + 1, ' '));
  EXPECT_EQ(load(dir_).error().message(),
            shown_path() + ": " + "configuration exceeds its size limit");

  PolicyRecords records;
  // Fills the file to exactly the limit, which must still load. From there a known host may gain
  // names, but a new host is refused.
  for (std::size_t i = 0; i < kMaxPolicyRecords; ++i) {
    records["h" + std::to_string(i) + ":1"] = {true, {}};
  }
  put(file(), *records_text(records));
  PolicyStore store = loaded();
  EXPECT_EQ(*record(store, "h7", 1, true, std::vector<std::string>{"x"}), true);
  auto refused = record(store, "new", 1, true, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "too many Marvek policy records");
  EXPECT_FALSE(loaded().records.contains("new:1"));

  records["one-more:1"] = {};
  put(file(), *records_text(records));
  EXPECT_EQ(load(dir_).error().message(),
            shown_path() + ": " + "the Marvek policy file exceeds its limits");
}

TEST_F(PolicyFile, AFailedSaveKeepsTheMergedRecordInMemory) {
  // The data folder is not there, so the file cannot be written.
  auto store = load(dir_ / "missing");
  ASSERT_TRUE(store);
  auto changed = record(*store, "a", 1, true, {});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), IoErrorKind::NotFound);
  EXPECT_TRUE(lookup(*store, "a", 1).marvek);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(PolicyFile, TwoStoresLoadedAtOnceKeepEachOthersRecords) {
  PolicyStore first = loaded();
  PolicyStore second = loaded();
  ASSERT_TRUE(record(first, "a", 1, true, std::vector<std::string>{"history/1"}));
  // `second` was loaded before "a" was saved, so its save must take in what the file holds by now
  // instead of writing back its own older view.
  ASSERT_TRUE(record(second, "b", 1, true, {}));
  ASSERT_TRUE(forget(first, "c", 1));
  const PolicyStore now = loaded();
  EXPECT_TRUE(lookup(now, "a", 1).capabilities.contains("history/1"));
  EXPECT_TRUE(lookup(now, "b", 1).marvek);

  // The same from many threads at once: no first-use record is lost.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. Each thread has
    // its own store, so they meet only in the file.
    threads.emplace_back([this, t] {
      PolicyStore store = *load(dir_);
      for (int i = 0; i < 5; ++i) {
        (void)record(store, "t" + std::to_string(t) + "-" + std::to_string(i), 1, true, {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Two records from above, "a" and "b", plus 4 threads with 5 hosts each.
  EXPECT_EQ(loaded().records.size(), 2u + 20u);
}

}  // namespace
}  // namespace marvek::session::policy

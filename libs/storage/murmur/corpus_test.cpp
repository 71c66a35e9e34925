// The Murmur reader over the fuzz corpus of damaged and hostile database files, outside the
// sandbox: every file ends the run with Done or one error text, and every record it hands over
// fits in a frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_paths.hpp"
#include "storage/murmur/run.hpp"

namespace marvek::storage::murmur {
namespace {

TEST(MurmurCorpus, DamagedFilesEndTheRunWithoutACrash) {
  const std::filesystem::path corpus =
      std::filesystem::path(MARVEK_SOURCE_DIR) / "fuzz/corpus/fuzz_murmur_database";
  std::size_t files = 0, imported = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    ++files;
    std::vector<MurmurRecord> records;
    const Emit emit = [&](const MurmurRecord& record) -> Result<void, std::string> {
      EXPECT_TRUE(ipc::framing::encode_frame(1, record, kRecordFrameLimit));
      records.push_back(record);
      return {};
    };
    auto result = import_murmur(entry.path(), 1, emit);
    if (result) {
      ++imported;
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back(), MurmurRecord{Done{}}) << entry.path();
    } else {
      EXPECT_FALSE(result.error().empty()) << entry.path();
    }
  }
  EXPECT_GE(files, 6u);
  EXPECT_GE(imported, 2u);  // the two intact seeds of both generations
}

}  // namespace
}  // namespace marvek::storage::murmur

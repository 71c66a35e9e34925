/*
 * Checks BLAKE3 against recorded digests and checks that taking a digest does not disturb the
 * hasher. Vector records become pairs of length and digest; each length is turned into a patterned
 * input, which is hashed in one call and again in pieces. The second test compares digests taken
 * midway and at the end with one-shot hashes of the same bytes.
 */
#include "crypto/hash/blake3.hpp"

#include <gtest/gtest.h>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto {
namespace {

struct DigestCase {
  std::size_t length;
  Bytes digest;
};

std::vector<DigestCase> load_digests() {
  std::vector<DigestCase> out;
  const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/blake3.txt");
  EXPECT_TRUE(records.has_value());
  for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
    if (r.size() != 3 || r[0] != "digest") {
      ADD_FAILURE() << "bad vector record";
      continue;
    }
    out.push_back({std::stoul(r[1]), testing::from_hex(r[2]).value()});
  }
  return out;
}

Bytes to_bytes(const Blake3Digest& d) { return Bytes(d.begin(), d.end()); }

TEST(Blake3, MatchesReferenceOneShotAndInPieces) {
  const auto digests = load_digests();
  ASSERT_EQ(digests.size(), 12u);
  for (const auto& c : digests) {
    const Bytes input = testing::pattern_bytes(c.length);
    EXPECT_EQ(to_bytes(blake3(input)), c.digest) << "one-shot, length " << c.length;
    // Pieces of 1 and 7 leave blocks partly filled between calls, 1024 is exactly one chunk, and
    // 5000 crosses several chunk boundaries in one call.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{1024}, std::size_t{5000}}) {
      Blake3 h;
      for (std::size_t i = 0; i < input.size(); i += piece) {
        h.update(ByteView(input).subspan(i, std::min(piece, input.size() - i)));
      }
      EXPECT_EQ(to_bytes(h.finalize()), c.digest)
          << "pieces of " << piece << ", length " << c.length;
    }
  }
}

TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  const Bytes input = testing::pattern_bytes(3000);
  Blake3 h;
  h.update(ByteView(input).first(1024));
  EXPECT_EQ(h.finalize(), blake3(ByteView(input).first(1024)));
  h.update(ByteView(input).subspan(1024));
  EXPECT_EQ(h.finalize(), blake3(input));
}

}  // namespace
}  // namespace marvek::crypto

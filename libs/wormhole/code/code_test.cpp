#include "wormhole/code/code.hpp"

#include <gtest/gtest.h>

#include <set>

#include "wormhole/code/words.hpp"

namespace marvek::wormhole::code {
namespace {

TEST(WormholeCode, ParsesNameplateAndWords) {
  const auto c = parse("7-crossover-clockwork");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->nameplate, "7");
  EXPECT_EQ(c->words, (std::vector<std::string>{"crossover", "clockwork"}));
  EXPECT_EQ(c->text(), "7-crossover-clockwork");
  // Any printable words are a code: codes made by hand need not come from the list.
  EXPECT_TRUE(parse("913-166532").has_value());
  for (const char* bad : {"", "7", "7-", "-a-b", "x-a-b", "7-a--b", "7-a-", "7-a b",
                          "12345678901234567-a", "7-a\x01"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

TEST(WormholeCode, MadeCodesAlternateTheTwoLists) {
  const std::uint8_t random[] = {0, 255, 17};
  const Code c = make("12", random);
  EXPECT_EQ(c.text(), "12-adroitness-zulu-" + std::string(kThreeSyllableWords[17]));
  EXPECT_EQ(parse(c.text()).value(), c);
  // 256 distinct words in each list, none in both.
  std::set<std::string_view> all(kThreeSyllableWords.begin(), kThreeSyllableWords.end());
  all.insert(kTwoSyllableWords.begin(), kTwoSyllableWords.end());
  EXPECT_EQ(all.size(), 512U);
}

}  // namespace
}  // namespace marvek::wormhole::code

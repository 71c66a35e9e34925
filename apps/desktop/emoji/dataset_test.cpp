/*
 * Checks the embedded emoji data against fixed totals and field rules, then tries the parser, the
 * text index and the tone helpers on small made-up input. The totals pin the data exactly, so
 * regenerating the dataset with other contents means updating them together. Texts parsed here
 * must stay alive as long as their records, which only point into them.
 */
#include "emoji/dataset.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emoji/shortcodes.hpp"

namespace marvek::desktop::emoji {
namespace {

// Does not merge spaces: a doubled space gives an empty piece between its neighbours, and an empty
// text gives one empty piece. The emptiness checks below rely on this to catch doubled, leading or
// trailing spaces.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t space = text.find(' ', at);
    out.push_back(text.substr(at, space - at));
    if (space == std::string_view::npos) return out;
    at = space + 1;
  }
}

// The text without its skin-tone modifiers and U+FE0F.
std::string untoned(std::string_view text) {
  std::string out = strip_variation_selector(text);
  for (std::string_view modifier :
       {"\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"}) {
    // The search restarts from the front after each removal, so a text with two toned people loses
    // both modifiers.
    for (std::size_t at; (at = out.find(modifier)) != std::string::npos;)
      out.erase(at, modifier.size());
  }
  return out;
}

TEST(EmojiDataset, GroupsInOrderWithTheirEmoji) {
  const Dataset& data = load_dataset();
  std::vector<std::pair<std::string_view, std::size_t>> groups;
  std::size_t toned = 0;
  for (const EmojiGroup& group : data) {
    groups.emplace_back(group.name, group.emojis.size());
    for (const Emoji& e : group.emojis) toned += e.tones ? 1 : 0;
  }
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"Smileys & emotion", 166}, {"People & body", 363},   {"Animals & nature", 152},
      {"Food & drink", 133},      {"Travel & places", 218}, {"Activities", 85},
      {"Objects", 261},           {"Symbols", 223},         {"Flags", 269}};
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(toned, 305U);
  EXPECT_EQ(&load_dataset(), &data);  // parsed once
  const Emoji& first = data.front().emojis.front();
  EXPECT_EQ(first.emoji, "\U0001F600");
  EXPECT_EQ(first.name, "grinning face");
  // Records refer into the built-in text.
  const std::string_view text = builtin_text();
  EXPECT_GE(first.name.data(), text.data());
  EXPECT_LT(first.name.data(), text.data() + text.size());
}

TEST(EmojiDataset, FieldsKeepTheirRules) {
  std::set<std::string_view> codes;
  std::size_t code_count = 0;
  for (const EmojiGroup& group : load_dataset()) {
    for (const Emoji& e : group.emojis) {
      SCOPED_TRACE(std::string(e.name));
      ASSERT_FALSE(e.emoji.empty());
      ASSERT_FALSE(e.name.empty());
      for (std::string_view code : split(e.shortcodes)) {
        ASSERT_FALSE(code.empty());
        ASSERT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_+-"),
                  std::string_view::npos)
            << code;
        EXPECT_TRUE(codes.insert(code).second) << code << " names two emoji";
        ++code_count;
        // A code of letters, digits and "_" is also a keyword, so searching finds it.
        if (code.find_first_of("+-") == std::string_view::npos) {
          const auto words = split(e.keywords);
          EXPECT_NE(std::find(words.begin(), words.end(), code), words.end()) << code;
        }
      }
      const auto words = split(e.keywords);
      EXPECT_LE(words.size(), 21U);
      EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), words.size());
      for (std::string_view word : words) {
        ASSERT_FALSE(word.empty());
        EXPECT_EQ(word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos);
      }
      if (!e.tones) continue;
      // Variant k is the emoji with modifier k after each person, and with no other tone.
      for (std::size_t k = 0; k < 5; ++k) {
        const std::string_view variant = (*e.tones)[k];
        std::string modifier;
        modifier += "\U0001F3FB";
        // The modifiers U+1F3FB to U+1F3FF differ only in their last UTF-8 byte, BB to BF, so
        // adding k (0 to 4) to it gives modifier k without a carry.
        modifier.back() = static_cast<char>(modifier.back() + k);
        // Finding the right modifier would not rule out a wrong base emoji, so the second check
        // strips tones and U+FE0F from both sides and compares what remains.
        EXPECT_NE(variant.find(modifier), std::string_view::npos) << k;
        EXPECT_EQ(untoned(variant), untoned(e.emoji));
      }
    }
  }
  EXPECT_EQ(code_count, 2329U);
  // An index with as many entries as codes counted here has lost none to a clash.
  EXPECT_EQ(shortcodes::build_shortcode_index().size(), code_count);
}

TEST(EmojiDataset, TextIndexHasEveryFormWithoutVariationSelectors) {
  const TextIndex& index = build_text_index();
  // The group sizes add up to 1870 records, and 305 of them have five variants: 1870 + 5 x 305 =
  // 3395. The index reaches that full number, so no two forms share a key.
  EXPECT_EQ(index.emoji.size(), 3395U);
  EXPECT_EQ(index.max_key_length, 9U);
  EXPECT_EQ(&build_text_index(), &index);
  const Emoji* heart = index.emoji.at("\u2764");  // written with U+FE0F
  EXPECT_EQ(heart->name, "red heart");
  EXPECT_FALSE(index.emoji.contains("\u2764\uFE0F"));
  const Emoji* thumbs = index.emoji.at("\U0001F44D\U0001F3FD");
  EXPECT_EQ(thumbs->name, "thumbs up");
  EXPECT_EQ(index.emoji.at("\U0001F44D"), thumbs);

  // A key met twice keeps its first record; empty variants are no keys.
  const Dataset twice = parse_dataset(
      "@G\na\xEF\xB8\x8F\tfirst\tx\tx\nab\tsecond\ty\ty\t\tb\tb\tb\tb\na\tthird\tz\tz\n");
  // Without U+FE0F the first line's key is "a", the same as the third line's, so looking up "a"
  // cannot give "third". The second line has nine fields, its first variant empty and the others
  // "b"; the longest key is "ab", 2 code points.
  const TextIndex small = make_text_index(twice);
  EXPECT_EQ(small.emoji.at("a")->name, "first");
  EXPECT_EQ(small.emoji.at("b")->name, "second");
  EXPECT_FALSE(small.emoji.contains(""));
  EXPECT_EQ(small.max_key_length, 2U);
}

TEST(EmojiDataset, LineRules) {
  // A named string, because the records parsed from it are views that would dangle after a
  // temporary. Its last line has no line feed and must still be read.
  const std::string text =
      "dropped\tbefore\tthe\tgroup\n"
      "@First\r\n"
      "a\tA\tk\ts\r\n"
      "b\tB\tk\n"  // three fields
      "c\tC\tk\ts\t1\n"
      "d\tD\tk\ts\t1\t2\t3\t4\n"
      "e\tE\tk\ts\t1\t2\t3\t4\t5\n"
      "f\tF\tk\ts\t1\t2\t3\t4\t5\t6\n"
      "@Second\n"
      "\n"
      "g\tG\t\t";
  const Dataset data = parse_dataset(text);
  ASSERT_EQ(data.size(), 2U);
  EXPECT_EQ(data[0].name, "First");
  EXPECT_EQ(data[1].name, "Second");
  struct Case {
    std::string_view emoji;
    std::string_view shortcodes;
    bool tones;
  };
  const Case first[] = {
      {"a", "s", false}, {"c", "s", false}, {"d", "s", false}, {"e", "s", true}, {"f", "s", false}};
  // ASSERT stops the test on a wrong count, before the loop could index past the end. "b" is
  // absent, which puts "e" at index 3.
  ASSERT_EQ(data[0].emojis.size(), std::size(first));
  for (std::size_t i = 0; i < std::size(first); ++i) {
    SCOPED_TRACE(first[i].emoji);
    EXPECT_EQ(data[0].emojis[i].emoji, first[i].emoji);
    EXPECT_EQ(data[0].emojis[i].shortcodes, first[i].shortcodes);
    EXPECT_EQ(data[0].emojis[i].tones.has_value(), first[i].tones);
  }
  EXPECT_EQ(*data[0].emojis[3].tones, (std::array<std::string_view, 5>{"1", "2", "3", "4", "5"}));
  // The blank line has one field and is dropped; three tabs make "g" a line of four, two of them
  // empty.
  ASSERT_EQ(data[1].emojis.size(), 1U);  // empty fields still count
  EXPECT_EQ(data[1].emojis[0].name, "G");
  EXPECT_EQ(data[1].emojis[0].keywords, "");
}

TEST(EmojiDataset, NamesWithTonesAndShownText) {
  const Emoji wave{"\U0001F44B", "waving hand", "", "wave",
                   std::array<std::string_view, 5>{"1", "2", "", "4", "5"}};
  const Emoji plain{"x", "plain", "", "x", std::nullopt};
  struct Case {
    std::uint64_t tone;
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "waving hand", "\U0001F44B"},
      {1, "waving hand: light skin tone", "1"},
      {2, "waving hand: medium-light skin tone", "2"},
      {3, "waving hand: medium skin tone", "\U0001F44B"},  // an empty variant
      {5, "waving hand: dark skin tone", "5"},
      {6, "waving hand", "\U0001F44B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    EXPECT_EQ(name_with_tone(wave, c.tone), c.name);
    EXPECT_EQ(emoji_text(wave, c.tone), c.text);
  }
  EXPECT_EQ(name_with_tone(plain, 4), "plain: medium-dark skin tone");  // no variants needed
  EXPECT_EQ(emoji_text(plain, 4), "x");
  // Both selectors go, the one inside and the one at the end, while the joiner U+200D stays;
  // removing it would split the sequence into two emoji.
  EXPECT_EQ(strip_variation_selector("\u2764\uFE0F\u200D\U0001F525\uFE0F"),
            "\u2764\u200D\U0001F525");
}

}  // namespace
}  // namespace marvek::desktop::emoji

/*
 * Checks completion and exact lookup, partly on the built-in dataset and partly on small inline
 * ones where every position can be counted by hand. The ranking is tested at three depths: one
 * shortcode through match_prefix, one step through rank_matches, and the whole list through
 * completion_list. The tests on the built-in data depend on its shortcodes, so a change to the
 * dataset can change the expected lists.
 */
#include "emoji/shortcodes.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace marvek::desktop::shortcodes {
namespace {

using Ranked = std::vector<std::pair<std::string, int>>;

// Reduces each match to its code and rank, so that a whole list can be compared in one go; the
// order of the matches is kept.
Ranked ranked(const std::vector<ShortcodeMatch>& matches) {
  Ranked out;
  for (const ShortcodeMatch& m : matches) out.emplace_back(m.shortcode, m.rank);
  return out;
}

TEST(ShortcodeCompletion, RanksTheBuiltInShortcodes) {
  struct Case {
    std::string typed;
    Ranked list;
  };
  // Within rank 1 the lengths 6, 9 and 10 set the order, and within rank 2 the lengths 11, 12 and
  // 18.
  const Ranked smile = {
      {"smile", 0},       {"smiley", 1},       {"smile_cat", 1},         {"smiley_cat", 1},
      {"sweat_smile", 2}, {"slight_smile", 2}, {"cat_with_wry_smile", 2}};
  const Ranked thumbs = {{"thumbsup", 1}, {"thumbsdown", 1}};
  const Case cases[] = {
      // Exact, then prefixes shortest first, then later segments.
      {"smile", smile},
      {"SMILE", smile},
      // An emoji with several matching codes is listed once, with its best.
      {"thumbs", thumbs},
      {"Thumbs", thumbs},
      {"ok",
       {{"ok", 0},
        {"ok_hand", 1},
        {"man_gesturing_ok", 2},
        {"woman_gesturing_ok", 2},
        {"person_gesturing_ok", 2}}},
      {"s", {}},
      {"", {}},
      {"zzzzq", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ranked(completion_list(c.typed)), c.list);
  }
  EXPECT_EQ(completion_list("thumbs").at(0).emoji->name, "thumbs up");

  // More than eight matches: the eight best, in order.
  const auto faces = completion_list("face");
  // Asserted rather than expected, because the lines below index into the list.
  ASSERT_EQ(faces.size(), kMaxCompletions);
  EXPECT_EQ(faces[0].shortcode, "facepalm");
  for (std::size_t i = 0; i + 1 < faces.size(); ++i) {
    const auto key = [](const ShortcodeMatch& m) {
      // The same three keys in the same order as the sort uses. The strict comparison also shows
      // that no two entries tie.
      return std::tuple(m.rank, m.shortcode_length, m.position);
    };
    EXPECT_LT(key(faces[i]), key(faces[i + 1]));
  }
}

TEST(ShortcodeCompletion, MatchingOneShortcode) {
  // The record has no shortcodes of its own: match_prefix judges only the code it is handed and
  // passes the record's address and the position through.
  const emoji::Emoji record{"x", "x", "", "", std::nullopt};
  struct Case {
    std::string_view typed;
    std::string_view shortcode;
    int rank;  // -1: no match
  };
  const Case cases[] = {
      {"face", "face", 0},
      {"face", "facepalm", 1},
      {"face", "grinning_face", 2},
      {"face", "cat-face", 2},
      {"face", "surface", -1},  // inside a segment
      {"face", "fac", -1},
      {"face_w", "face_with_y", 1},
      {"face_w", "smiling_face_with_x", -1},  // typed text with "_" starts no later segment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " / " + std::string(c.shortcode));
    const auto m = match_prefix(c.typed, record, 7, c.shortcode);
    // Once this holds, a missing match can only be an expected one, so the loop skips the field
    // checks for it.
    ASSERT_EQ(m.has_value(), c.rank >= 0);
    if (!m) continue;
    EXPECT_EQ(m->rank, c.rank);
    EXPECT_EQ(m->shortcode_length, c.shortcode.size());
    EXPECT_EQ(m->position, 7U);
    EXPECT_EQ(m->emoji, &record);
  }
}

TEST(ShortcodeCompletion, StepsAndTiesOverASmallDataset) {
  const emoji::Dataset data = emoji::parse_dataset(
      "@A\n"
      "a\ta\t\tcat_face_long\n"
      "b\tb\t\tbig_cat\n"
      "c\tc\t\tcatalogue cats\n"
      "n\tn\t\tnothing\n"
      "@B\n"
      "d\td\t\tcat\n"
      "e\te\t\tcatty\n"
      "f\tf\t\tdogs\n"
      "g\tg\t\tdogx\n");
  // Record c has two codes of rank 1, "catalogue" and "cats", and is listed once with the shorter.
  // "big_cat" comes last despite its length of 7 against 13, since rank counts before length.
  EXPECT_EQ(ranked(completion_list("cat", data)),
            (Ranked{{"cat", 0}, {"cats", 1}, {"catty", 1}, {"cat_face_long", 1}, {"big_cat", 2}}));
  // Equal rank and length fall back to dataset order.
  const auto dogs = completion_list("do", data);
  ASSERT_EQ(dogs.size(), 2U);
  EXPECT_EQ(dogs[0].shortcode, "dogs");
  // Group @A holds four records, numbered 0 to 3, so the third record of @B is number 6.
  EXPECT_EQ(dogs[0].position, 6U);

  // One step gives the next matching record and numbers the skipped ones too.
  std::span<const emoji::Emoji> records(data[0].emojis);
  std::size_t position = 0;
  const auto first = rank_matches("big", position, records);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->shortcode, "big_cat");
  EXPECT_EQ(first->position, 1U);
  EXPECT_EQ(position, 2U);
  EXPECT_EQ(records.size(), 2U);
  // The second step uses up c and n without a match, which still moves the position from 2 to 4.
  EXPECT_FALSE(rank_matches("big", position, records));
  EXPECT_EQ(position, 4U);
  EXPECT_TRUE(records.empty());
}

TEST(ShortcodeLookup, ExactNamesWithCapitalsLowered) {
  EXPECT_EQ(lookup_shortcode("smile")->emoji, "\U0001F604");
  EXPECT_EQ(lookup_shortcode("SMILE")->emoji, "\U0001F604");
  EXPECT_EQ(lookup_shortcode("+1")->name, "thumbs up");
  EXPECT_EQ(lookup_shortcode("thumbs_up")->name, "thumbs up");
  EXPECT_EQ(lookup_shortcode("Flag_GBSCT")->name, "flag: Scotland");
  EXPECT_EQ(lookup_shortcode("flag_fr")->name, "flag: France");
  EXPECT_EQ(lookup_shortcode("nope"), nullptr);
  // The name is not trimmed, and since codes are split at spaces, no key can contain one.
  EXPECT_EQ(lookup_shortcode("smile "), nullptr);
  // Equal addresses show that the index is built once and then shared.
  EXPECT_EQ(&build_shortcode_index(), &build_shortcode_index());

  // A shortcode met again names the later record.
  const emoji::Dataset data = emoji::parse_dataset("@A\na\tfirst\t\tx y\nb\tsecond\t\ty\n");
  const ShortcodeIndex index = make_shortcode_index(data);
  // Three words give two entries: "y" is entered for the first record and then reassigned to the
  // second.
  EXPECT_EQ(index.size(), 2U);
  EXPECT_EQ(lookup_shortcode("X", index)->name, "first");
  EXPECT_EQ(lookup_shortcode("y", index)->name, "second");
}

}  // namespace
}  // namespace marvek::desktop::shortcodes

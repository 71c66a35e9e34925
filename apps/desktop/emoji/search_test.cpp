#include "emoji/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace marvek::desktop::emoji {
namespace {

// Five faces sharing keywords x, y and z in different measure, and a toned hand.
constexpr std::string_view kFixture =
    "@Faces\n"
    "\U0001F600\tgrinning\tx y z\tgrinning\n"
    "\U0001F603\tsmiley\tx y\tsmiley\n"
    "\U0001F604\tsmile\tx\tsmile\n"
    "\U0001F601\tbeam\tq\tbeam\n"
    "\U0001F606\tlaugh\tx y w\tlaugh\n"
    "@Hands\n"
    "\U0001F44D\tthumbs up\tthumb up\t+1\t\U0001F44D\U0001F3FB\t\U0001F44D\U0001F3FC\t"
    "\U0001F44D\U0001F3FD\t\U0001F44D\U0001F3FE\t\U0001F44D\U0001F3FF\n";

// The rows as one line: emoji by name, a row break as "|", a header in brackets.
std::string layout(const std::vector<EmojiRow>& rows) {
  std::string out;
  for (const EmojiRow& row : rows) {
    if (!out.empty()) out += " | ";
    if (const auto* header = std::get_if<row::Header>(&row)) {
      out += "[" + std::string(header->label) + "]";
    } else if (const auto* emojis = std::get_if<row::Emojis>(&row)) {
      for (const Emoji* e : emojis->emojis) out += std::string(e->name) + ",";
    } else {
      out += "none";
    }
  }
  return out;
}

std::vector<const Emoji*> flatten(const std::vector<EmojiRow>& rows) {
  std::vector<const Emoji*> out;
  for (const EmojiRow& row : rows) {
    const auto* emojis = std::get_if<row::Emojis>(&row);
    EXPECT_NE(emojis, nullptr) << "a search result has only emoji rows";
    if (emojis != nullptr) out.insert(out.end(), emojis->emojis.begin(), emojis->emojis.end());
  }
  return out;
}

TEST(EmojiSearch, QueriesOverASmallDataset) {
  const Dataset data = parse_dataset(kFixture);
  const TextIndex index = make_text_index(data);
  const std::string all = "grinning,smiley,smile,beam,laugh,thumbs up,";
  struct Case {
    std::string query;
    std::string rows;
  };
  const Case cases[] = {
      {"x", "grinning,smiley,smile,laugh,"},
      {"X  ", "grinning,smiley,smile,laugh,"},
      {"y x", "grinning,smiley,laugh,"},
      // The emoji first, then those sharing the most keywords, ties in dataset order.
      {"\U0001F600", "grinning,smiley,laugh,smile,"},
      {"\U0001F600\U0001F600", "grinning,smiley,laugh,smile,"},
      {"\U0001F601\U0001F600", "beam,grinning,smiley,laugh,smile,"},
      {"\U0001F44D\U0001F3FD", "thumbs up,"},  // a tone variant finds its base
      // Related emoji must match the words too; the emoji itself need not.
      {"\U0001F600 W", "grinning,laugh,"},
      {"\U0001F600x", "grinning,smiley,laugh,smile,"},
      {"zz", "none"},
      {"\U0001F600 zz", "grinning,"},
      // U+FE0F alone is no emoji and no word: everything, with no headers.
      {"\uFE0F\uFE0F", all},
      // Only the first 64 code points count, leading spaces among them.
      {std::string(63, ' ') + "qzz", "beam,"},
      {std::string(64, ' ') + "qzz", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(layout(search(c.query, {}, data, index)), c.rows);
  }
  // Browsing: the recently used first when there are any, then every group.
  const std::vector<const Emoji*> recent = {&data[1].emojis[0], &data[0].emojis[2]};
  EXPECT_EQ(layout(search(" \t", recent, data, index)),
            "[Recently used] | thumbs up,smile, | [Faces] | grinning,smiley,smile,beam,laugh, | "
            "[Hands] | thumbs up,");
  EXPECT_EQ(layout(search("", {}, data, index)),
            "[Faces] | grinning,smiley,smile,beam,laugh, | [Hands] | thumbs up,");
}

TEST(EmojiSearch, BrowsingTheBuiltInDataset) {
  const Dataset& data = load_dataset();
  const Emoji* pizza = build_text_index().emoji.at("\U0001F355");
  const std::vector<const Emoji*> recent = {pizza};
  for (const bool with_recent : {false, true}) {
    SCOPED_TRACE(with_recent);
    const auto rows = search("   ", with_recent ? recent : std::vector<const Emoji*>{});
    std::size_t at = 0;
    if (with_recent) {
      ASSERT_EQ(rows.at(0), EmojiRow(row::Header{"Recently used"}));
      ASSERT_EQ(rows.at(1), EmojiRow(row::Emojis{recent}));
      at = 2;
    }
    for (const EmojiGroup& group : data) {
      SCOPED_TRACE(std::string(group.name));
      ASSERT_EQ(rows.at(at++), EmojiRow(row::Header{group.name}));
      // Rows of nine in dataset order, the last holding the remainder.
      for (std::size_t i = 0; i < group.emojis.size(); i += kGridColumns) {
        const auto& cells = std::get<row::Emojis>(rows.at(at++)).emojis;
        ASSERT_EQ(cells.size(), std::min(kGridColumns, group.emojis.size() - i));
        for (std::size_t c = 0; c < cells.size(); ++c) EXPECT_EQ(cells[c], &group.emojis[i + c]);
      }
    }
    EXPECT_EQ(at, rows.size());
  }
}

TEST(EmojiSearch, WordsOverTheBuiltInDataset) {
  const auto has_word_starting = [](const Emoji& e, std::string_view start) {
    return (" " + std::string(e.keywords)).find(" " + std::string(start)) != std::string::npos;
  };
  // Capitals find what small letters find: every emoji with a keyword starting so, in dataset
  // order, nine to a row.
  const auto cats = search("CAT", {});
  EXPECT_EQ(cats, search("cat", {}));
  std::vector<const Emoji*> expected;
  for (const EmojiGroup& group : load_dataset()) {
    for (const Emoji& e : group.emojis) {
      if (has_word_starting(e, "cat")) expected.push_back(&e);
    }
  }
  ASSERT_GT(expected.size(), kGridColumns);
  EXPECT_EQ(flatten(cats), expected);
  for (std::size_t i = 0; i + 1 < cats.size(); ++i)
    EXPECT_EQ(std::get<row::Emojis>(cats[i]).emojis.size(), kGridColumns);

  // Two words in either order: each result has a keyword starting with each.
  const auto found = flatten(search("smil face", {}));
  EXPECT_EQ(found, flatten(search("face smil", {})));
  ASSERT_FALSE(found.empty());
  for (const Emoji* e : found) {
    EXPECT_TRUE(has_word_starting(*e, "smil") && has_word_starting(*e, "face")) << e->name;
  }
  EXPECT_NE(std::find_if(found.begin(), found.end(),
                         [](const Emoji* e) { return e->name == "slightly smiling face"; }),
            found.end());

  // A name typed as the picker shows it finds its emoji, punctuation and all.
  for (std::string_view name :
       {"flag: Germany", "star-struck", "keycap: #", "A button (blood type)"}) {
    const auto named = flatten(search(name, {}));
    EXPECT_TRUE(std::ranges::any_of(named, [&](const Emoji* e) { return e->name == name; }))
        << name;
  }

  // An emoji first, then the emoji that share its keywords.
  const auto pizza = flatten(search("\U0001F355", {}));
  ASSERT_GT(pizza.size(), 1U);
  EXPECT_EQ(pizza[0]->name, "pizza");
}

TEST(EmojiSearch, MatchesQueryAndGridRows) {
  struct Match {
    std::string_view text;
    std::vector<std::string> words;
    bool matches;
  };
  const Match matches[] = {
      {"grinning face", {}, true},
      {"grinning face", {"gri"}, true},
      {"grinning face", {"fa", "gr"}, true},
      {"grinning face", {"Gri"}, false},
      {"grinning face", {"rin"}, false},
      {"grinning face", {"face", "x"}, false},
      {"a  b", {""}, true},
      {"", {"a"}, false},
  };
  for (const Match& m : matches) {
    SCOPED_TRACE(std::string(m.text) + " / " + (m.words.empty() ? "" : m.words[0]));
    EXPECT_EQ(matches_query(m.text, m.words), m.matches);
  }

  const Emoji any{};
  for (const auto& [count, sizes] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {0, {}}, {1, {1}}, {9, {9}}, {10, {9, 1}}, {19, {9, 9, 1}}}) {
    SCOPED_TRACE(count);
    std::vector<EmojiRow> rows;
    push_grid_rows(rows, std::vector<const Emoji*>(count, &any));
    std::vector<std::size_t> got;
    for (const EmojiRow& row : rows) got.push_back(std::get<row::Emojis>(row).emojis.size());
    EXPECT_EQ(got, sizes);
  }

  const std::vector<char32_t> points = {'a', 0x2764, 0xFE0F, 'b'};
  EXPECT_EQ(lookup_text(build_text_index(), points, 1, 2)->name, "red heart");
  EXPECT_EQ(lookup_text(build_text_index(), points, 1, 1)->name, "red heart");
  EXPECT_EQ(lookup_text(build_text_index(), points, 0, 2), nullptr);
}

}  // namespace
}  // namespace marvek::desktop::emoji

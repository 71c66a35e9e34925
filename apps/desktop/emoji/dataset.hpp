#pragma once

// The built-in emoji dataset: one record per emoji (its text, CLDR name, search keywords,
// shortcodes and, where it has them, its five skin-tone variants) in the picker's groups, and the
// index from an emoji's text to its record. The text (emoji/dataset.txt, written by
// tools/emoji/generate_dataset.py) is compiled into the program; the records refer into it and
// are built once, on first use, from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marvek::desktop::emoji {

// One emoji line. Records are shared by reference (`const Emoji*`), never copied, so two
// references are the same emoji when they point to the same record.
struct Emoji {
  std::string_view emoji;       // as written; may hold U+FE0F
  std::string_view name;        // the CLDR short name: "grinning face", "flag: England"
  std::string_view keywords;    // distinct lower-case words, single spaces
  std::string_view shortcodes;  // one or more, single spaces
  std::optional<std::array<std::string_view, 5>> tones;  // light to dark
};

struct EmojiGroup {
  std::string_view name;
  std::vector<Emoji> emojis;
};

using Dataset = std::vector<EmojiGroup>;

// Dataset text, line by line (LF, a CR before it dropped): "@" and a group's name opens a group;
// any other line is TAB-separated emoji, name, keywords, shortcodes and, when there are exactly
// nine fields, the five tone variants. Lines of fewer than four fields and lines before the
// first group are ignored. The records refer into `text`, which must outlive them.
Dataset parse_dataset(std::string_view text);

// The built-in text and its records, parsed on first use.
std::string_view builtin_text();
const Dataset& load_dataset();

// Text without U+FE0F to its record: every record's emoji and tone variants, the first record
// keeping a key met twice.
struct TextIndex {
  std::unordered_map<std::string, const Emoji*> emoji;
  std::size_t max_key_length = 0;  // in code points
};
TextIndex make_text_index(const Dataset& dataset);
const TextIndex& build_text_index();  // of load_dataset(), built on first use

std::string strip_variation_selector(std::string_view text);

// Skin tones: 0 the default, 1 light to 5 dark; tone k picks variant k.
inline constexpr std::array<std::string_view, 6> kToneNames = {
    "Default skin tone", "Light skin tone",       "Medium-light skin tone",
    "Medium skin tone",  "Medium-dark skin tone", "Dark skin tone"};

// For tones 1 to 5 the name, ": " and the tone's name in small letters, variants or not;
// otherwise the name.
std::string name_with_tone(const Emoji& emoji, std::uint64_t tone);
// The text an emoji is shown and inserted as: its variant for tone 1 to 5 when it has a
// non-empty one, else its own text.
std::string_view emoji_text(const Emoji& emoji, std::uint64_t tone);

}  // namespace marvek::desktop::emoji

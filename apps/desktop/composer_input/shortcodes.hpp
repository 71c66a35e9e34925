#pragma once

// Emoji shortcodes: the emoji records the composer and the picker offer, finding a shortcode
// being typed before the caret, ranking shortcodes against a typed name, and the exact table.
// The built-in dataset is a small one of common emoji until the full emoji set is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::desktop::shortcodes {

// An emoji: its text and, when it has them, its five skin-tone variants (index 1 to 5; an
// index may be empty). Records are compared by their text.
struct EmojiRecord {
  std::string text;
  std::optional<std::array<std::string, 6>> tones;  // [0] unused
  std::vector<std::string> shortcodes;              // lower case
  friend bool operator==(const EmojiRecord& a, const EmojiRecord& b) { return a.text == b.text; }
};

struct EmojiGroup {
  std::string title;
  std::vector<EmojiRecord> emoji;
};

const std::vector<EmojiGroup>& builtin_dataset();

// A shortcode being typed: its opening colon, the caret, and the name between them.
struct Partial {
  std::size_t colon = 0;
  std::size_t caret = 0;
  std::string_view name;
};
inline constexpr std::size_t kMaxShortcodeName = 64;

// Scans back from the caret over at most 64 name characters (A-Z, a-z, 0-9, "+", "-", "_") to a
// colon at the start of the text or after a character that is none of a letter, a digit, "+",
// "-", ".", "/", ":" or "_".
std::optional<Partial> partial_at_cursor(std::string_view text, std::size_t caret);

// ASCII A-Z only; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Exact 0, prefix 1, prefix of a part after "_" or "-" 2.
struct Match {
  const EmojiRecord* emoji = nullptr;
  std::uint8_t rank = 0;
  std::string_view shortcode;
  std::uint64_t position = 0;  // the record's place in the dataset
};
// Ranks each record of one group against the lower-case name; `counter` numbers the records
// across groups.
void rank_matches(std::string_view name, const std::vector<EmojiRecord>& records,
                  std::uint64_t& counter, std::vector<Match>& out);

// The best `limit` matches over the whole dataset, by rank, shortcode length, dataset order.
std::vector<Match> best_matches(std::string_view name, std::size_t limit,
                                const std::vector<EmojiGroup>& dataset = builtin_dataset());

// Lower-case shortcode to its emoji, built once on first use.
const std::map<std::string, const EmojiRecord*, std::less<>>& exact_table();

// The text an emoji is inserted as: its variant for the skin tone (1 to 5) when it has a
// non-empty one, else its own text.
std::string_view emoji_text(const EmojiRecord& emoji, std::uint64_t skin_tone);

// Moves the emoji to the front of the recently used row, at most 18, no duplicates.
inline constexpr std::size_t kMaxRecentEmoji = 18;
void remember_recent(std::vector<EmojiRecord>& recent, const EmojiRecord& emoji);

}  // namespace marvek::desktop::shortcodes

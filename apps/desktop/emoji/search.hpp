#pragma once

// The emoji search behind the picker: an empty query browses (the recently used emoji, then
// every group under its header); words find the emoji whose keywords they start; emoji in the
// query come first, followed by the emoji that share the most keywords with them. The result is
// the list of grid rows, nine emoji to a row.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "emoji/dataset.hpp"

namespace marvek::desktop::emoji {

// The rows of the picker grid.
namespace row {
struct Header {
  std::string_view label;  // a group's name or "Recently used"
  friend bool operator==(const Header&, const Header&) = default;
};
struct Emojis {
  std::vector<const Emoji*> emojis;  // 1 to 9
  friend bool operator==(const Emojis&, const Emojis&) = default;
};
struct NoResults {
  friend bool operator==(const NoResults&, const NoResults&) = default;
};
}  // namespace row
using EmojiRow = std::variant<row::Header, row::Emojis, row::NoResults>;

inline constexpr std::size_t kGridColumns = 9;
inline constexpr std::string_view kRecentTitle = "Recently used";
inline constexpr std::size_t kMaxQueryCodePoints = 64;

// True when every query word is a byte-wise prefix of a word of `text` (split at each single
// space); true for no words. Case-sensitive: the caller lower-cases the words.
bool matches_query(std::string_view text, std::span<const std::string> words);

// Appends the emojis as rows of nine, the last one holding the rest.
void push_grid_rows(std::vector<EmojiRow>& rows, std::span<const Emoji* const> emojis);

// The record of the code points [start, start + length), looked up without U+FE0F.
const Emoji* lookup_text(const TextIndex& index, std::span<const char32_t> code_points,
                         std::size_t start, std::size_t length);

// A walk over the dataset in dataset order.
struct Position {
  std::size_t group = 0;
  std::size_t index = 0;
};
struct Candidate {
  const Emoji* emoji = nullptr;
  std::size_t score = 0;  // distinct keywords that are among the related words
};
// The next record after `position` that is not in `found`, whose keywords match the query words
// and share at least one word with `related`; nothing at the end of the dataset.
std::optional<Candidate> next_related(const Dataset& dataset, std::span<const Emoji* const> found,
                                      std::span<const std::string> words,
                                      const std::unordered_set<std::string_view>& related,
                                      Position& position);

// The picker's rows for its search text; `recent` is the recently used list, most recent first.
std::vector<EmojiRow> search(std::string_view query, std::span<const Emoji* const> recent);
std::vector<EmojiRow> search(std::string_view query, std::span<const Emoji* const> recent,
                             const Dataset& dataset, const TextIndex& index);

// Moves the emoji to the front of the recently used list: at most 18, each once.
inline constexpr std::size_t kMaxRecentEmoji = 18;
void remember_recent(std::vector<const Emoji*>& recent, const Emoji& emoji);

}  // namespace marvek::desktop::emoji

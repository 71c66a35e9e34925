/*
 * Turns a name typed after a colon into emoji, either by exact lookup in a hash index or by a
 * ranked scan of the whole dataset. partial_at_cursor cuts the name out of the text;
 * completion_list lower-cases it and steps rank_matches through the groups, which tries
 * match_prefix on the shortcodes of each record. Matches and index entries point at dataset
 * records, so the dataset has to outlive them.
 */
#include "emoji/shortcodes.hpp"

#include <algorithm>

#include "emoji/words.hpp"

namespace marvek::desktop::shortcodes {

namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '_';
}

// A colon after one of these is part of a word, a time or a link, not a shortcode.
bool joins_colon(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

// A strict order: two codes of one record with equal rank and length are not before each other, so
// the earlier one is kept. Different records differ in position and so never tie.
bool before(const ShortcodeMatch& a, const ShortcodeMatch& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.shortcode_length != b.shortcode_length) return a.shortcode_length < b.shortcode_length;
  return a.position < b.position;
}

}  // namespace

// For ":smi" with the caret at 4 the scan stops at 1 and gives colon 0 and name "smi". In "10:30"
// the digit before the colon rules it out. A caret right after a colon gives an empty name, and
// the name is a view into `text`.
std::optional<Partial> partial_at_cursor(std::string_view text, std::size_t caret) {
  if (caret > text.size()) return std::nullopt;
  std::size_t i = caret;
  std::size_t length = 0;
  while (i > 0 && name_char(text[i - 1])) {
    if (++length > kMaxShortcodeName) return std::nullopt;
    --i;
  }
  if (i == 0 || text[i - 1] != ':') return std::nullopt;
  const std::size_t colon = i - 1;
  if (colon > 0 && joins_colon(text[colon - 1])) return std::nullopt;
  return Partial{colon, caret, text.substr(i, caret - i)};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

ShortcodeIndex make_shortcode_index(const emoji::Dataset& dataset) {
  ShortcodeIndex index;
  for (const emoji::EmojiGroup& group : dataset) {
    for (const emoji::Emoji& record : group.emojis) {
      emoji::for_each_word(record.shortcodes,
                           [&](std::string_view code) { index.insert_or_assign(code, &record); });
    }
  }
  return index;
}

const ShortcodeIndex& build_shortcode_index() {
  static const ShortcodeIndex index = make_shortcode_index(emoji::load_dataset());
  return index;
}

const emoji::Emoji* lookup_shortcode(std::string_view name, const ShortcodeIndex& index) {
  const auto hit = index.find(ascii_lower(name));
  return hit == index.end() ? nullptr : hit->second;
}

// Equality is tested before the prefix, which it would also satisfy. The comparison is byte for
// byte, so the caller lower-cases `typed`.
std::optional<ShortcodeMatch> match_prefix(std::string_view typed, const emoji::Emoji& emoji,
                                           std::size_t position, std::string_view shortcode) {
  const auto match = [&](std::uint8_t rank) {
    return ShortcodeMatch{&emoji, shortcode.size(), rank, position, shortcode};
  };
  if (shortcode == typed) return match(0);
  if (shortcode.starts_with(typed)) return match(1);
  // Typed text across segments is no segment's start; the first segment is rule 1's.
  if (typed.find_first_of("_-") != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < shortcode.size(); ++i) {
    if ((shortcode[i] == '_' || shortcode[i] == '-') && shortcode.substr(i + 1).starts_with(typed))
      return match(2);
  }
  return std::nullopt;
}

std::optional<ShortcodeMatch> rank_matches(std::string_view typed, std::size_t& position,
                                           std::span<const emoji::Emoji>& records) {
  while (!records.empty()) {
    const emoji::Emoji& record = records.front();
    records = records.subspan(1);
    // Skipped records use up a number too, so positions keep counting in dataset order across
    // calls and groups.
    const std::size_t at = position++;
    std::optional<ShortcodeMatch> best;
    emoji::for_each_word(record.shortcodes, [&](std::string_view code) {
      const auto m = match_prefix(typed, record, at, code);
      if (m && (!best || before(*m, *best))) best = m;
    });
    if (best) return best;
  }
  return std::nullopt;
}

std::vector<ShortcodeMatch> completion_list(std::string_view partial,
                                            const emoji::Dataset& dataset) {
  if (partial.size() < kMinCompletionName) return {};
  const std::string typed = ascii_lower(partial);
  std::vector<ShortcodeMatch> matches;
  std::size_t position = 0;
  for (const emoji::EmojiGroup& group : dataset) {
    std::span<const emoji::Emoji> records(group.emojis);
    while (auto m = rank_matches(typed, position, records)) matches.push_back(*m);
  }
  // With 20 matches only the best 8 get sorted; with 3, all 3. As each record appears once, the
  // order is fully determined even though partial_sort is not stable.
  const auto keep = std::min(matches.size(), kMaxCompletions);
  std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(keep),
                    matches.end(), before);
  matches.resize(keep);
  return matches;
}

}  // namespace marvek::desktop::shortcodes

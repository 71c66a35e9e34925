#pragma once

// Emoji shortcodes: finding the shortcode being typed before the caret, the exact lookup of a
// completed one, and the ranking that fills the composer's completion popup. Shortcodes come
// from the dataset's shortcodes fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emoji/dataset.hpp"

namespace marvek::desktop::shortcodes {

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

// Every shortcode to its emoji; a shortcode met again takes the later record.
using ShortcodeIndex = std::unordered_map<std::string_view, const emoji::Emoji*>;
ShortcodeIndex make_shortcode_index(const emoji::Dataset& dataset);
const ShortcodeIndex& build_shortcode_index();  // of the built-in dataset, built on first use

// The emoji of a completed shortcode, its capitals A-Z taken as small letters.
const emoji::Emoji* lookup_shortcode(std::string_view name,
                                     const ShortcodeIndex& index = build_shortcode_index());

// One shortcode against the typed text: rank 0 equal, 1 a prefix, 2 a prefix of a segment after
// "_" or "-" (typed text holding either never ranks 2). Lower ranks are better.
struct ShortcodeMatch {
  const emoji::Emoji* emoji = nullptr;
  std::size_t shortcode_length = 0;
  std::uint8_t rank = 0;
  std::size_t position = 0;  // the emoji's dataset order
  std::string_view shortcode;
};
std::optional<ShortcodeMatch> match_prefix(std::string_view typed, const emoji::Emoji& emoji,
                                           std::size_t position, std::string_view shortcode);

// One step of the completion scan: takes records off the front of `records`, numbering each by
// `position`, up to the first that matches, and gives its best shortcode (by rank, then length;
// the earlier of two equal ones). Nothing once the records are used up.
std::optional<ShortcodeMatch> rank_matches(std::string_view typed, std::size_t& position,
                                           std::span<const emoji::Emoji>& records);

// The composer's completion list for a partial name of at least two bytes: the eight best
// matches over the dataset by rank, shortcode length and dataset order.
inline constexpr std::size_t kMinCompletionName = 2;
inline constexpr std::size_t kMaxCompletions = 8;
std::vector<ShortcodeMatch> completion_list(std::string_view partial,
                                            const emoji::Dataset& dataset = emoji::load_dataset());

}  // namespace marvek::desktop::shortcodes

/*
 * Finds the shortcode being typed before the caret and ranks the emoji that could complete it.
 * partial_at_cursor cuts the name out of the text, and best_matches scores every record of a
 * dataset against it and keeps the closest. exact_table instead answers for a complete code, and
 * emoji_text and remember_recent serve the emoji once chosen. Matches and table entries are
 * pointers to records, so the dataset they came from must stay alive and unchanged; the built-in
 * one is built on first use and is const.
 */
#include "composer_input/shortcodes.hpp"

#include <algorithm>

namespace marvek::desktop::shortcodes {

namespace {

EmojiRecord plain(std::string text, std::vector<std::string> codes) {
  return EmojiRecord{std::move(text), std::nullopt, std::move(codes)};
}

// An emoji whose tone variants are its text followed by one of the five modifiers.
EmojiRecord toned(std::string text, std::vector<std::string> codes) {
  static constexpr std::array<std::string_view, 5> kModifiers = {
      "\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"};
  // Slot 0 stays empty so that the index equals the skin tone: tones[3] is the text followed by
  // U+1F3FD.
  std::array<std::string, 6> tones{};
  for (std::size_t i = 0; i < kModifiers.size(); ++i)
    tones[i + 1] = text + std::string(kModifiers[i]);
  // The text may be moved only now, since the loop above still reads it for each variant.
  return EmojiRecord{std::move(text), tones, std::move(codes)};
}

// Plus and minus are needed for codes such as "+1" and "-1". The colon is left out, which is what
// stops the backward scan at the start of a shortcode.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '_';
}

// A colon after one of these is part of a word, a time or a link, not a shortcode.
bool joins_colon(char c) {
  // The colon itself is in this set, so "::sm" offers nothing. The letters also rule out a
  // finished ":smile:", whose last colon follows an "e".
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

// Lower is better: 0 for the whole code, 1 for its beginning, 2 for the beginning of a later
// segment. For "smile" that gives "smile" 0, "smile_cat" 1 and "sweat_smile" 2. The comparison is
// case-sensitive, and an empty name ranks 1 for every code that is not empty.
std::optional<std::uint8_t> rank_of(std::string_view name, std::string_view code) {
  if (code == name) return 0;
  if (code.starts_with(name)) return 1;
  // A later segment starts with the typed text; typed text across segments is no such start.
  if (name.find_first_of("_-") != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if ((code[i] == '_' || code[i] == '-') && code.substr(i + 1).starts_with(name)) return 2;
  }
  return std::nullopt;
}

}  // namespace

// The order of groups and records has an effect: it settles ties between matches that are
// otherwise equal.
const std::vector<EmojiGroup>& builtin_dataset() {
  static const std::vector<EmojiGroup> dataset = [] {
    std::vector<EmojiGroup> groups;
    groups.push_back(
        {"Smileys & Emotion",
         {plain("\U0001F604", {"smile"}), plain("\U0001F603", {"smiley"}),
          plain("\U0001F60F", {"smirk"}), plain("\U0001F642", {"slightly_smiling_face"}),
          plain("\U0001F608", {"smiling_imp"}), plain("\U0001F638", {"smile_cat"}),
          plain("\U0001F63A", {"smiley_cat"}), plain("\U0001F63C", {"smirk_cat"}),
          plain("\U0001F602", {"joy"}), plain("\U0001F609", {"wink"}), plain("\U0001F622", {"cry"}),
          plain("\u2764\uFE0F", {"heart"}), plain("\U0001F60D", {"heart_eyes"})}});
    groups.push_back({"People & Body",
                      {toned("\U0001F44D", {"+1", "thumbsup"}),
                       toned("\U0001F44E", {"-1", "thumbsdown"}), toned("\U0001F44B", {"wave"}),
                       toned("\U0001F44C", {"ok_hand"}), toned("\U0001F64F", {"pray"})}});
    groups.push_back({"Animals & Nature",
                      {plain("\U0001F431", {"cat"}), plain("\U0001F436", {"dog"}),
                       plain("\U0001F40C", {"snail"}), plain("\U0001F31E", {"sun_with_face"})}});
    groups.push_back({"Food & Drink",
                      {plain("\U0001F355", {"pizza"}), plain("\u2615", {"coffee"}),
                       plain("\U0001F36A", {"cookie"})}});
    groups.push_back(
        {"Travel & Places",
         {plain("\U0001F6E9\uFE0F", {"small_airplane"}), plain("\U0001F680", {"rocket"})}});
    groups.push_back(
        {"Objects", {plain("\U0001F6AC", {"smoking"}), plain("\U0001F4A1", {"bulb"})}});
    groups.push_back({"Symbols",
                      {plain("\U0001F53A", {"small_red_triangle"}), plain("\U0001F197", {"ok"}),
                       plain("\u2705", {"white_check_mark"})}});
    return groups;
  }();
  return dataset;
}

// Offsets are in bytes, and the result runs from the colon to the caret. For "a :x+1" with the
// caret at 6 the scan walks back to 3, finds the colon at 2 and returns 2, 6 and "x+1". Text after
// the caret is not looked at.
std::optional<Partial> partial_at_cursor(std::string_view text, std::size_t caret) {
  if (caret > text.size()) return std::nullopt;
  std::size_t i = caret;
  std::size_t length = 0;
  while (i > 0 && name_char(text[i - 1])) {
    // Giving up here also bounds the scan, however long the word before the caret is.
    if (++length > kMaxShortcodeName) return std::nullopt;
    --i;
  }
  if (i == 0 || text[i - 1] != ':') return std::nullopt;
  const std::size_t colon = i - 1;
  if (colon > 0 && joins_colon(text[colon - 1])) return std::nullopt;
  return Partial{colon, caret, text.substr(i, caret - i)};
}

// Changes only ASCII capitals, so the length and the bytes of multibyte characters stay the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Adds at most one match per record, under its best code, so an emoji with several fitting codes
// is not listed twice.
void rank_matches(std::string_view name, const std::vector<EmojiRecord>& records,
                  std::uint64_t& counter, std::vector<Match>& out) {
  for (const EmojiRecord& record : records) {
    std::optional<Match> best;
    for (const std::string& code : record.shortcodes) {
      const auto rank = rank_of(name, code);
      // The shorter of two equally ranked codes is the closer completion; a full tie keeps
      // the earlier code.
      if (rank && (!best || *rank < best->rank ||
                   (*rank == best->rank && code.size() < best->shortcode.size())))
        best = Match{&record, *rank, code, counter};
    }
    if (best) out.push_back(*best);
    // Counts records without a match too and runs on across groups, so each position is unique. In
    // the built-in dataset the first group takes 0 to 12, and "+1" gets 13.
    ++counter;
  }
}

std::vector<Match> best_matches(std::string_view name, std::size_t limit,
                                const std::vector<EmojiGroup>& dataset) {
  std::vector<Match> matches;
  std::uint64_t counter = 0;
  for (const EmojiGroup& group : dataset) rank_matches(name, group.emoji, counter, matches);
  // The position makes the order total, so the result is the same each time although neither sort
  // is stable. For "cat", "smile_cat" and "smirk_cat" tie on rank and length, and the earlier
  // record wins.
  const auto before = [](const Match& a, const Match& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.shortcode.size() != b.shortcode.size()) return a.shortcode.size() < b.shortcode.size();
    return a.position < b.position;
  };
  // A partial sort needs its middle within the list, hence the full sort when there are no more
  // matches than the limit.
  if (matches.size() > limit) {
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(limit),
                      matches.end(), before);
    matches.resize(limit);
  } else {
    std::sort(matches.begin(), matches.end(), before);
  }
  return matches;
}

const std::map<std::string, const EmojiRecord*, std::less<>>& exact_table() {
  static const auto table = [] {
    std::map<std::string, const EmojiRecord*, std::less<>> out;
    for (const EmojiGroup& group : builtin_dataset()) {
      for (const EmojiRecord& record : group.emoji) {
        // emplace keeps an existing entry, so a code used by two records belongs to the earlier
        // one.
        for (const std::string& code : record.shortcodes) out.emplace(code, &record);
      }
    }
    return out;
  }();
  return table;
}

std::string_view emoji_text(const EmojiRecord& emoji, std::uint64_t skin_tone) {
  // The range is tested before the array is indexed. Tone 0, a larger value or a record without
  // variants falls through to the plain text. The returned view points into the record and lasts
  // no longer than it does.
  if (skin_tone >= 1 && skin_tone <= 5 && emoji.tones && !(*emoji.tones)[skin_tone].empty()) {
    return (*emoji.tones)[skin_tone];
  }
  return emoji.text;
}

void remember_recent(std::vector<EmojiRecord>& recent, const EmojiRecord& emoji) {
  EmojiRecord copy = emoji;  // `emoji` may be an entry of `recent`
  std::erase(recent, copy);
  // The old entry is already erased, so picking an emoji again moves it to the front and pushes
  // nothing out; only a new one drops the oldest from a full list.
  recent.insert(recent.begin(), std::move(copy));
  if (recent.size() > kMaxRecentEmoji) recent.resize(kMaxRecentEmoji);
}

}  // namespace marvek::desktop::shortcodes

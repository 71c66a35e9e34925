/*
 * Turns the embedded emoji text into grouped records and an index from emoji text to record, and
 * picks the name and text to show for a skin tone. The records are views into the text and the
 * index holds pointers to the records, so the text must outlive the dataset, and the dataset must
 * stay alive and unchanged while the index is used. The built-in pair is held in function-local
 * statics, which C++ initialises once even when threads race to the first call.
 */
#include "emoji/dataset.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace marvek::desktop::emoji {

namespace detail {
// Written at build time from emoji/dataset.txt (embed_dataset.cmake).
extern const unsigned char kDatasetBytes[];
extern const std::size_t kDatasetSize;
}  // namespace detail

namespace {

constexpr std::string_view kVariationSelector = "\uFE0F";
constexpr std::size_t kToneFields = 9;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", C3 A9, counts as 1.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

Dataset parse_dataset(std::string_view text) {
  Dataset groups;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('@')) {
      groups.push_back({line.substr(1), {}});
      continue;
    }
    if (groups.empty()) continue;
    std::array<std::string_view, kToneFields> fields;
    std::size_t count = 0;
    for (std::size_t from = 0;; ++count) {
      const std::size_t tab = line.find('\t', from);
      // Fields past the ninth are counted but not stored, so a ten-field line ends with count 10
      // and gets no tones. On the last field `tab` is npos and substr clamps the oversized length
      // to the end of the line.
      if (count < fields.size()) fields[count] = line.substr(from, tab - from);
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // The loop leaves before counting the last field: a line with three tabs arrives here with 3
    // and has four fields.
    ++count;
    if (count < 4) continue;
    Emoji record{fields[0], fields[1], fields[2], fields[3], std::nullopt};
    // Only a line of exactly nine fields carries tones; what they hold is not checked.
    if (count == kToneFields)
      record.tones = {fields[4], fields[5], fields[6], fields[7], fields[8]};
    groups.back().emojis.push_back(record);
  }
  return groups;
}

std::string_view builtin_text() {
  return {reinterpret_cast<const char*>(detail::kDatasetBytes), detail::kDatasetSize};
}

const Dataset& load_dataset() {
  static const Dataset dataset = parse_dataset(builtin_text());
  return dataset;
}

TextIndex make_text_index(const Dataset& dataset) {
  TextIndex index;
  const auto add = [&](std::string_view text, const Emoji& record) {
    if (text.empty()) return;
    std::string key = strip_variation_selector(text);
    index.max_key_length = std::max(index.max_key_length, code_points(key));
    index.emoji.emplace(std::move(key), &record);
  };
  for (const EmojiGroup& group : dataset) {
    for (const Emoji& record : group.emojis) {
      add(record.emoji, record);
      if (record.tones) {
        for (std::string_view tone : *record.tones) add(tone, record);
      }
    }
  }
  return index;
}

const TextIndex& build_text_index() {
  static const TextIndex index = make_text_index(load_dataset());
  return index;
}

std::string strip_variation_selector(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = text.find(kVariationSelector, at);
    out.append(text.substr(at, next - at));
    if (next == std::string_view::npos) break;
    at = next + kVariationSelector.size();
  }
  return out;
}

std::string name_with_tone(const Emoji& emoji, std::uint64_t tone) {
  std::string out(emoji.name);
  if (tone < 1 || tone > 5) return out;
  out += ": ";
  out += unicode::to_lower(kToneNames[tone]);
  return out;
}

std::string_view emoji_text(const Emoji& emoji, std::uint64_t tone) {
  // Variants are stored without the default tone, so tone 1 is at index 0; the range check must
  // come first, as tone 0 would wrap around.
  if (tone >= 1 && tone <= 5 && emoji.tones && !(*emoji.tones)[tone - 1].empty())
    return (*emoji.tones)[tone - 1];
  return emoji.emoji;
}

}  // namespace marvek::desktop::emoji

/*
 * Turns a search text into rows for the emoji picker. A blank query lists the recent emoji and
 * then the groups; otherwise emoji are cut out of the query and the remaining text becomes words
 * that keywords must match. Without emoji, the matching records are listed in dataset order; with
 * some, those come first, followed by records related through shared keywords, best score first.
 * Records are handled by address, so the dataset must outlive the rows and the index must have
 * been built from that same dataset.
 */
#include "emoji/search.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "emoji/words.hpp"

namespace marvek::desktop::emoji {

namespace {

constexpr char32_t kVariationSelector = 0xFE0F;

// The query without U+FE0F, cut to its first 64 code points.
std::vector<char32_t> query_code_points(std::string_view query) {
  std::vector<char32_t> out;
  // The limit counts kept code points, so a U+FE0F uses up none of the 64.
  for (std::size_t at = 0; at < query.size() && out.size() < kMaxQueryCodePoints;) {
    const unicode::Decoded d = unicode::decode(query, at);
    at += d.size;
    if (d.scalar != kVariationSelector) out.push_back(d.scalar);
  }
  return out;
}

// The White_Space-separated pieces of the text, lower-cased.
std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < text.size();) {
    const unicode::Decoded d = unicode::decode(text, at);
    at += d.size;
    if (unicode::is_white_space(d.scalar)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      unicode::append_lower(word, d.scalar);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void browse(std::vector<EmojiRow>& rows, std::span<const Emoji* const> recent,
            const Dataset& dataset) {
  if (!recent.empty()) {
    rows.emplace_back(row::Header{kRecentTitle});
    push_grid_rows(rows, recent);
  }
  std::vector<const Emoji*> emojis;
  for (const EmojiGroup& group : dataset) {
    rows.emplace_back(row::Header{group.name});
    emojis.clear();
    for (const Emoji& e : group.emojis) emojis.push_back(&e);
    push_grid_rows(rows, emojis);
  }
}

}  // namespace

// A query word matches as a prefix of some word in the text, and order plays no part: "fa gri"
// matches "grinning face". Without query words the answer is true.
bool matches_query(std::string_view text, std::span<const std::string> words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& query) {
    bool found = false;
    for_each_word(text, [&](std::string_view word) { found = found || word.starts_with(query); });
    return found;
  });
}

void push_grid_rows(std::vector<EmojiRow>& rows, std::span<const Emoji* const> emojis) {
  for (std::size_t at = 0; at < emojis.size(); at += kGridColumns) {
    const auto part = emojis.subspan(at, std::min(kGridColumns, emojis.size() - at));
    rows.emplace_back(row::Emojis{{part.begin(), part.end()}});
  }
}

// `length` counts code points of the query, clipped at its end; a U+FE0F in the range is skipped,
// as the index keys have none.
const Emoji* lookup_text(const TextIndex& index, std::span<const char32_t> code_points,
                         std::size_t start, std::size_t length) {
  std::string key;
  for (std::size_t i = start; i < start + length && i < code_points.size(); ++i) {
    if (code_points[i] != kVariationSelector) unicode::append_utf8(key, code_points[i]);
  }
  const auto hit = index.emoji.find(key);
  return hit == index.emoji.end() ? nullptr : hit->second;
}

// Works as a generator: `position` keeps the place between calls and is already past the returned
// record, so the caller passes the same one until nullopt. The score is the number of distinct
// keywords shared with `related`.
std::optional<Candidate> next_related(const Dataset& dataset, std::span<const Emoji* const> found,
                                      std::span<const std::string> words,
                                      const std::unordered_set<std::string_view>& related,
                                      Position& position) {
  std::vector<std::string_view> shared;
  for (; position.group < dataset.size(); ++position.group, position.index = 0) {
    const std::vector<Emoji>& emojis = dataset[position.group].emojis;
    while (position.index < emojis.size()) {
      const Emoji& record = emojis[position.index++];
      if (std::find(found.begin(), found.end(), &record) != found.end()) continue;
      if (!matches_query(record.keywords, words)) continue;
      shared.clear();
      for_each_word(record.keywords, [&](std::string_view word) {
        if (related.contains(word)) shared.push_back(word);
      });
      std::sort(shared.begin(), shared.end());
      const auto distinct = std::unique(shared.begin(), shared.end()) - shared.begin();
      if (distinct > 0) return Candidate{&record, static_cast<std::size_t>(distinct)};
    }
  }
  return std::nullopt;
}

std::vector<EmojiRow> search(std::string_view query, std::span<const Emoji* const> recent) {
  return search(query, recent, load_dataset(), build_text_index());
}

std::vector<EmojiRow> search(std::string_view query, std::span<const Emoji* const> recent,
                             const Dataset& dataset, const TextIndex& index) {
  std::vector<EmojiRow> rows;
  if (unicode::trim_white_space(query).empty()) {
    browse(rows, recent, dataset);
    return rows;
  }
  // The emoji in the query, longest first from the left; what is left between them is words.
  const std::vector<char32_t> points = query_code_points(query);
  std::vector<const Emoji*> found;
  std::string rest;
  for (std::size_t p = 0; p < points.size();) {
    // No key is longer than max_key_length, so longer tries are pointless. Trying long before
    // short makes a thumbs up with a tone one hit of two code points rather than a plain one with
    // a stray modifier.
    std::size_t length = std::min(points.size() - p, index.max_key_length);
    const Emoji* hit = nullptr;
    while (length > 0 && (hit = lookup_text(index, points, p, length)) == nullptr) --length;
    if (hit == nullptr) {
      unicode::append_utf8(rest, points[p++]);
      continue;
    }
    if (std::find(found.begin(), found.end(), hit) == found.end()) found.push_back(hit);
    // The space keeps words on either side of an emoji apart: "cat", an emoji and "dog" give two
    // words, not "catdog".
    rest += ' ';
    p += length;
  }
  const std::vector<std::string> words = query_words(rest);

  std::vector<const Emoji*> matches;
  if (found.empty()) {
    for (const EmojiGroup& group : dataset) {
      for (const Emoji& record : group.emojis) {
        if (matches_query(record.keywords, words)) matches.push_back(&record);
      }
    }
  } else {
    std::unordered_set<std::string_view> related;
    for (const Emoji* record : found) {
      for_each_word(record->keywords, [&](std::string_view word) { related.insert(word); });
    }
    std::vector<Candidate> candidates;
    Position position;
    while (auto next = next_related(dataset, found, words, related, position))
      candidates.push_back(*next);
    // The stable sort keeps dataset order among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // The emoji typed are listed first and are not filtered by the words; next_related has skipped
    // them, so none appears twice.
    matches = found;
    for (const Candidate& c : candidates) matches.push_back(c.emoji);
  }
  if (matches.empty()) {
    rows.emplace_back(row::NoResults{});
  } else {
    push_grid_rows(rows, matches);
  }
  return rows;
}

void remember_recent(std::vector<const Emoji*>& recent, const Emoji& emoji) {
  // Removing first keeps the list free of repeats and moves a reused emoji to the front: a, b, c
  // with c used again becomes c, a, b. Past the limit, the oldest entries fall off the end.
  std::erase(recent, &emoji);
  recent.insert(recent.begin(), &emoji);
  if (recent.size() > kMaxRecentEmoji) recent.resize(kMaxRecentEmoji);
}

}  // namespace marvek::desktop::emoji

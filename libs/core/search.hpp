#pragma once

// Local-search queries: words, "exact phrases" and a from: sender filter; the word rule that the
// storage worker's history search shares; and the byte ranges of matching words for
// highlighting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"

namespace marvek::core::search {

struct SearchQuery {
  // Every word lower case; each phrase holds at least one word.
  std::vector<std::vector<std::string>> phrases;
  std::optional<std::string> from;
  // The input ended inside the last phrase's last word, which may still be incomplete.
  bool last_is_prefix = false;
  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

struct Token {
  std::string_view text;
  bool quoted = false;
  bool reached_end = false;
  std::string_view rest;
};

// The next token of a text that does not begin with white space: a double-quoted text (to the
// closing quote or the end) or a run up to the first white space.
Token next_token(std::string_view text);

SearchQuery parse_query(std::string_view text);

// A word character: Alphabetic, or of general category Nd, Nl or No.
inline bool is_word_char(char32_t c) { return unicode::is_alphanumeric(c); }

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::string lower;
  friend bool operator==(const Word&, const Word&) = default;
};

// Calls f(start, end, lower) for each word in text order. The lower-case form lives in one
// buffer that the next word reuses.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::string lower;
  std::size_t i = 0;
  while (i < text.size()) {
    const unicode::Decoded d = unicode::decode(text, i);
    if (!d.valid || !is_word_char(d.scalar)) {
      i += d.size;
      continue;
    }
    const std::size_t start = i;
    lower.clear();
    bool capital_sigma = false;
    while (i < text.size()) {
      const unicode::Decoded w = unicode::decode(text, i);
      if (!w.valid || !is_word_char(w.scalar)) break;
      unicode::append_lower(lower, w.scalar);
      capital_sigma = capital_sigma || w.scalar == U'\u03A3';
      i += w.size;
    }
    // A capital sigma that ends a word lowers to the final sigma, as in the query's words.
    if (capital_sigma) lower = unicode::to_lower_text(text.substr(start, i - start));
    f(start, i, std::string_view(lower));
  }
}

std::vector<Word> words(std::string_view text);

// The word (lower case) equals a word of the query, or, when the last word may be incomplete,
// begins with it.
bool word_matches(const SearchQuery& query, std::string_view word);

struct MatchRange {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  friend bool operator==(const MatchRange&, const MatchRange&) = default;
};

std::vector<MatchRange> match_ranges(const SearchQuery& query, std::string_view text);

}  // namespace marvek::core::search

/*
 * Turns a typed query into lower-case phrases plus an optional sender, then finds the words of a
 * text that match it. parse_query cuts the input with next_token and moves on through the rest
 * each token returns, while match_ranges walks a text with for_each_word and asks word_matches
 * about each word. Query and text go through the same word splitter, so both sides are lowered
 * alike and can be compared byte by byte.
 */
#include "core/search.hpp"

#include "core/hex.hpp"

namespace marvek::core::search {

namespace {

// Length of the first white-space character at the start of the text, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const unicode::Decoded d = unicode::decode(text, pos);
  return d.valid && unicode::is_white_space(d.scalar) ? d.size : 0;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  for_each_word(text,
                [&](std::size_t, std::size_t, std::string_view lower) { out.emplace_back(lower); });
  return out;
}

}  // namespace

Token next_token(std::string_view text) {
  if (text.empty()) return {.text = {}, .quoted = false, .reached_end = true, .rest = {}};
  if (text.front() == '"') {
    // A closed quote never reports reached_end, even when it is the last byte, so its last word is
    // matched whole, not as a prefix.
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      return {.text = text.substr(1), .quoted = true, .reached_end = true, .rest = {}};
    }
    return {.text = text.substr(1, close - 1),
            .quoted = true,
            .reached_end = false,
            .rest = text.substr(close + 1)};
  }
  for (std::size_t i = 0; i < text.size();) {
    if (white_space_at(text, i) != 0) {
      return {
          .text = text.substr(0, i), .quoted = false, .reached_end = false, .rest = text.substr(i)};
    }
    i += unicode::decode(text, i).size;
  }
  return {.text = text, .quoted = false, .reached_end = true, .rest = {}};
}

SearchQuery parse_query(std::string_view text) {
  SearchQuery query;
  text = unicode::trim_start_white_space(text);
  while (!text.empty()) {
    if (ascii_istarts_with(text, "from:")) {
      const std::string_view after = text.substr(5);
      std::string_view value;
      std::string_view rest = after;
      // White space right after the colon leaves the value empty: in "from: x" the x becomes a
      // search word, and an earlier sender stays.
      if (!after.empty() && white_space_at(after, 0) == 0) {
        const Token token = next_token(after);
        value = token.text;
        rest = token.rest;
      }
      std::string from = unicode::to_lower_text(unicode::trim_white_space(value));
      if (!from.empty()) query.from = std::move(from);
      query.last_is_prefix = false;
      text = rest;
    } else {
      const Token token = next_token(text);
      // Split as message text is, then each word lowered (a word-final capital sigma becoming
      // the final small sigma): lowering first could split a word, as the lower case of U+0130
      // holds a combining mark that is no word character.
      std::vector<std::string> phrase = split_words(token.text);
      // A token without word characters, such as "---", changes nothing, so "ab ---" keeps the
      // false that "ab" set.
      if (!phrase.empty()) {
        query.phrases.push_back(std::move(phrase));
        bool ends_in_space = false;
        if (!token.text.empty()) {
          // The last character of the token: step back over continuation bytes.
          std::size_t last = token.text.size() - 1;
          // At most three steps back, as a UTF-8 character has at most four bytes: for "quote"
          // followed by U+3000, last goes from 7 to 5.
          while (last > 0 && token.text.size() - last < 4 &&
                 (static_cast<unsigned char>(token.text[last]) & 0xC0) == 0x80) {
            --last;
          }
          ends_in_space = white_space_at(token.text, last) == token.text.size() - last;
        }
        query.last_is_prefix = token.reached_end && !ends_in_space;
      }
      text = token.rest;
    }
    text = unicode::trim_start_white_space(text);
  }
  return query;
}

std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  for_each_word(text, [&](std::size_t start, std::size_t end, std::string_view lower) {
    out.push_back({start, end, std::string(lower)});
  });
  return out;
}

// Phrase order and adjacency play no part here: the quoted query "x y" matches a lone y.
bool word_matches(const SearchQuery& query, std::string_view word) {
  if (query.phrases.empty()) return false;
  for (const auto& phrase : query.phrases) {
    for (const auto& w : phrase) {
      if (w == word) return true;
    }
  }
  // back().back() relies on phrases never being empty, which parse_query ensures.
  return query.last_is_prefix && word.starts_with(query.phrases.back().back());
}

std::vector<MatchRange> match_ranges(const SearchQuery& query, std::string_view text) {
  std::vector<MatchRange> out;
  if (query.phrases.empty()) return out;
  for_each_word(text, [&](std::size_t start, std::size_t end, std::string_view lower) {
    if (word_matches(query, lower)) out.push_back({start, end});
  });
  return out;
}

}  // namespace marvek::core::search

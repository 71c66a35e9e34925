/*
 * Splits a typed code into nameplate and words, builds one from random bytes, and joins either
 * back into text. Nothing is trimmed or case-folded, so text() on a parsed code returns exactly
 * the input.
 */
#include "wormhole/code/code.hpp"

#include "wormhole/code/words.hpp"

namespace marvek::wormhole::code {

std::string Code::text() const {
  std::string out = nameplate;
  for (const auto& word : words) {
    out += '-';
    out += word;
  }
  return out;
}

Result<Code, WormholeError> parse(std::string_view text) {
  const std::size_t hyphen = text.find('-');
  // The hyphen's index is the nameplate's length, so 0 means an empty nameplate.
  if (hyphen == std::string_view::npos || hyphen == 0 || hyphen > 16) {
    return fail(WormholeError::invalid_code());
  }
  Code out;
  out.nameplate = std::string(text.substr(0, hyphen));
  for (char c : out.nameplate) {
    if (c < '0' || c > '9') return fail(WormholeError::invalid_code());
  }
  std::string_view rest = text.substr(hyphen + 1);
  for (;;) {
    const std::size_t next = rest.find('-');
    const std::string_view word = rest.substr(0, next);
    if (word.empty()) return fail(WormholeError::invalid_code());
    for (char c : word) {
      // Non-ASCII bytes fail whether char is signed (negative, so below the space) or unsigned
      // (above '~').
      if (c <= ' ' || c > '~') return fail(WormholeError::invalid_code());
    }
    out.words.emplace_back(word);
    // After a trailing hyphen, as in "7-a-", rest is empty and the next turn rejects it.
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return out;
}

Code make(std::string nameplate, std::span<const std::uint8_t> random) {
  Code out{std::move(nameplate), {}};
  for (std::size_t i = 0; i < random.size(); ++i) {
    const auto& list = i % 2 == 0 ? kThreeSyllableWords : kTwoSyllableWords;
    out.words.emplace_back(list[random[i]]);
  }
  return out;
}

}  // namespace marvek::wormhole::code

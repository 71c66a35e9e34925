#pragma once

// PCRE2 patterns under fixed limits. The grammars come from outside data and run over message
// text, so every match is bounded in backtracking steps, depth and heap: a pattern that would run
// away reports `Limit` instead of stalling the worker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace marvek::content::highlight {

struct MatchLimits {
  std::uint32_t steps = 200'000;  // backtracking steps of one match attempt
  std::uint32_t depth = 5'000;    // nested backtracking points
  std::uint32_t heap_kib = 8'192;
  std::uint32_t jit_stack_kib = 1'024;  // the bound of machine-code matching, in place of depth
};

// A set of byte values.
struct ByteSet {
  std::array<std::uint64_t, 4> words{};

  void add(unsigned char b) noexcept { words[b >> 6] |= std::uint64_t{1} << (b & 63); }
  bool has(unsigned char b) const noexcept { return (words[b >> 6] >> (b & 63)) & 1; }
  bool meets(const ByteSet& other) const noexcept {
    return ((words[0] & other.words[0]) | (words[1] & other.words[1]) |
            (words[2] & other.words[2]) | (words[3] & other.words[3])) != 0;
  }
};

// The form a keyword list takes, "(?-ix:(?<![\w])(?=[\w])(?:if|else)(?<=[\w])(?![\w]))" (also
// caseless, "(?i-x:", and with "(?<![\w\.])" in front): one whole word out of the list. On ASCII
// text that is a lookup of each word there, far cheaper than trying every word at each place.
class WordList {
 public:
  // The list `pattern` stands for, when it has exactly that form.
  static std::unique_ptr<const WordList> of(std::string_view pattern);

  // The runs of word bytes in an ASCII text, found once for every list: (start, end) pairs.
  using Run = std::pair<std::uint32_t, std::uint32_t>;
  static void runs_of(std::string_view text, std::vector<Run>& out);

  // The first listed word that starts at or after `from` in `text` (ASCII only, `runs` its word
  // runs): its start and end, or {kNotFound, kNotFound}.
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  std::pair<std::size_t, std::size_t> find(std::string_view text, const std::vector<Run>& runs,
                                           std::size_t from) const;

 private:
  bool listed(std::string_view word) const;
  bool caseless_ = false;
  bool not_after_dot_ = false;
  std::vector<std::string> words_;            // sorted, in lower case when caseless
  std::array<std::uint64_t, 128> lengths_{};  // per first byte: bit n, a word of n bytes
  std::array<std::uint64_t, 128> ends_{};     // per last byte: the same
};

class Regex {
 public:
  // The pattern is compiled as UTF-8 with Unicode properties; nothing: the compiler's message.
  static Result<Regex, std::string> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  std::uint32_t groups() const noexcept { return groups_; }
  // The number of a named group, or -1.
  int group_number(std::string_view name) const;
  // The bytes a match can start with, where the compiler could tell; a search from a place after
  // which none of them occurs finds nothing, exactly as the engine's own start scan would.
  const ByteSet* first_bytes() const noexcept { return has_first_ ? &first_ : nullptr; }
  // A byte every match holds (either case of a letter), where the compiler knows one. The engine
  // itself looks for it before matching, at least in a subject shorter than kRequiredScan, so a
  // skip there changes nothing, not even whether a match limit is reached.
  const ByteSet* required_bytes() const noexcept { return has_required_ ? &required_ : nullptr; }
  static constexpr std::size_t kRequiredScan = 1000;
  // Whether a search may start at the first place holding one of first_bytes() instead of where
  // it was asked to: the engine itself does not skip to them.
  bool skips_ahead() const noexcept { return skips_ahead_; }
  // The word list this pattern is, if it is one.
  const WordList* word_list() const noexcept { return words_.get(); }

 private:
  friend class Matcher;
  Regex(pcre2_real_code_8* code, std::string_view pattern);
  pcre2_real_code_8* code_ = nullptr;
  std::uint32_t groups_ = 0;
  bool jit_ = false;
  bool has_first_ = false;
  bool has_required_ = false;
  bool skips_ahead_ = false;
  ByteSet first_;
  ByteSet required_;
  std::unique_ptr<const WordList> words_;
  pcre2_real_code_8* anchored_ = nullptr;  // with skips_ahead(): the pattern anchored
  bool anchored_jit_ = false;
};

// One search's result: group offsets (start, end) pairs; kUnset for a group that took no part.
inline constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

class Matcher {
 public:
  enum class Outcome : std::uint8_t { Found, NotFound, Limit };

  explicit Matcher(MatchLimits limits = {});
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher();

  // Searches `subject` (valid UTF-8, checked by the caller) from `from`, a character boundary.
  // Any other failure of the engine is its message.
  Result<Outcome, std::string> search(const Regex& regex, std::string_view subject,
                                      std::size_t from);
  // The match of a skips_ahead() pattern that starts at `at` exactly, as a search would find
  // there.
  Result<Outcome, std::string> match_at(const Regex& regex, std::string_view subject,
                                        std::size_t at);
  // Offsets of group g of the last Found search (0 is the whole match).
  std::size_t start(std::uint32_t g) const;
  std::size_t end(std::uint32_t g) const;
  std::uint32_t groups() const noexcept { return found_groups_; }
  // The (start, end) pairs of the last Found search, 2 * groups() of them (PCRE2's unset value
  // is kUnset).
  const std::size_t* offsets() const noexcept;

 private:
  Result<Outcome, std::string> run(const Regex& regex, pcre2_real_code_8* code, bool jit,
                                   std::string_view subject, std::size_t from);
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* jit_stack_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t found_groups_ = 0;
};

// The text as a pattern matching exactly it.
std::string quote(std::string_view text);

}  // namespace marvek::content::highlight

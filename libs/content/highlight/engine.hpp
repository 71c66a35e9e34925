#pragma once

// The line-by-line highlighter. A grammar is a tree of contexts: a context holds child contexts
// that are either one match or a start/end pair opening a nested context (a string, a comment).
// At each position the leftmost match among the open context's end and its children's patterns
// wins (on a tie: the ends, then the children in order), and the context stack carries over from
// line to line. Styles are resolved against the theme once, when the grammar is built.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>  // dynamic ends
#include <vector>

#include "base/result.hpp"
#include "content/document/document.hpp"
#include "content/highlight/dump.hpp"
#include "content/highlight/regex.hpp"

namespace marvek::content::highlight {

// Bounds of one code block's state.
inline constexpr std::size_t kMaxDepth = 64;        // nested open contexts
inline constexpr std::size_t kMaxEmptySteps = 16;   // empty openings in a row at one position
inline constexpr std::size_t kMaxDynamicEnds = 64;  // end patterns made from start matches

// A syntax set with every pattern compiled and every style resolved against one theme.
class Grammar {
 public:
  // Fails with the first pattern that does not compile (its index and the compiler's message).
  static Result<Grammar, std::string> build(SyntaxSet set, const Theme& theme);

  const SyntaxSet& set() const noexcept { return set_; }
  const std::array<std::uint8_t, 4>& foreground() const noexcept { return foreground_; }

 private:
  friend class Highlighter;
  Grammar() = default;
  struct ChildRef {
    const Regex* regex = nullptr;
    std::uint32_t pattern = kNone;
    std::uint32_t context = kNone;
    bool once_only = false;  // the child's Context::kOnceOnly, read on every step
  };
  SyntaxSet set_;
  std::vector<std::unique_ptr<Regex>> compiled_;  // null: made per start match
  std::vector<std::vector<ChildRef>> children_;   // per context, with the children's patterns
  std::vector<ThemeStyle> styles_;                // per style class
  std::array<std::uint8_t, 4> foreground_{};
};

// One code block's highlighting: feed its lines in order.
class Highlighter {
 public:
  // `root` is a container context of the grammar, or kNone for plain text.
  Highlighter(const Grammar& grammar, std::uint32_t root, MatchLimits limits = {});

  // Appends the runs of one line (its '\n' included) to `out`; they cover it exactly. A line on
  // which a pattern reaches a match limit is one run in the default foreground, and the state is
  // as it was before the line. Any other engine failure is its message.
  Result<void, std::string> line(std::string_view line, std::vector<CodeRun>& out);

 private:
  struct Frame {
    std::uint32_t context = kNone;
    std::uint32_t style = kNone;  // the effective style, inherited when the context has none
    std::shared_ptr<const Regex> end;
    bool dynamic_end = false;  // made from the start match: cached per frame, not per pattern
    // The once-only children already found in this instance.
    std::vector<std::uint32_t> used_once;
  };
  struct Cached {
    std::size_t stamp = 0;
    std::size_t from = 0;
    bool found = false;
    std::vector<std::size_t> offsets;
  };
  struct Candidate {
    const Regex* regex = nullptr;
    const Cached* match = nullptr;
    std::size_t frame = 0;        // an end: the frame it closes
    std::uint32_t child = kNone;  // else the child context
  };
  enum class Step : std::uint8_t { Done, Limit };

  Result<Step, std::string> run(std::string_view text, std::vector<CodeRun>& out);
  // The leftmost match of `regex` from `from`, searched only when `c` cannot tell.
  Result<const Cached*, std::string> find(const Regex& regex, Cached& c, std::string_view text,
                                          std::size_t from, bool& limit);
  // The end of a context opened by `match`; null when the context has none, or when its end
  // could only be made too large by the start's text.
  Result<std::shared_ptr<const Regex>, std::string> end_for(const Context& c, const Regex& start,
                                                            const Cached& match,
                                                            std::string_view text);
  // The end pattern with each start reference filled with what its group took (`with_text`) or
  // left empty.
  static Result<std::string, std::string> fill_end(std::string_view pattern, const Regex& start,
                                                   const Cached& match, std::string_view text,
                                                   bool with_text);
  void emit(std::string_view text, std::size_t from, std::size_t to, std::uint32_t style,
            std::vector<CodeRun>& out) const;
  void emit_match(std::string_view text, const Regex& regex, const Cached& m, const Context& owner,
                  bool at_end, std::uint32_t base, std::vector<CodeRun>& out);
  std::uint32_t top_style() const { return stack_.back().style; }

  // The bytes of the line from each multiple of kSuffixStep on: a superset of what is left from
  // any place in that step.
  static constexpr std::size_t kSuffixStep = 8;
  // Places a pattern the engine cannot skip through is tried at before it is searched.
  static constexpr std::size_t kAnchoredTries = 4;
  void index_bytes(std::string_view text);
  bool may_start_from(const Regex& regex, std::size_t from) const;

  const Grammar& grammar_;
  Matcher matcher_;
  // Per context opened on the line, its children that may still match there, in order.
  struct Live {
    std::uint32_t context = kNone;
    std::vector<std::uint32_t> children;
  };
  std::vector<std::uint32_t>& live_for(std::uint32_t context);

  std::vector<ByteSet> suffix_;
  std::vector<Live> live_;
  std::size_t live_used_ = 0;
  std::size_t text_size_ = 0;
  bool ascii_line_ = false;
  std::vector<WordList::Run> word_runs_;
  // Word lists are looked up instead of searched on ASCII lines, where the engine could not have
  // reached a match limit on them; below this limit it might, so it searches.
  static constexpr std::uint32_t kWordListSteps = 10'000;
  bool word_lists_ = false;
  std::vector<Frame> stack_;
  std::vector<Cached> cache_;      // per pattern, valid for one line
  std::vector<Cached> end_cache_;  // per frame, for ends made from start matches
  std::unordered_map<std::string, std::shared_ptr<const Regex>> dynamic_;
  std::size_t stamp_ = 0;
  std::vector<std::uint32_t> paint_;
};

}  // namespace marvek::content::highlight

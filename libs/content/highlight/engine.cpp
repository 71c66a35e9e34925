#include "content/highlight/engine.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/utf8.hpp"

namespace marvek::content::highlight {

namespace {

constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kStartRef = "\\%{";

bool refers_to_start(std::string_view pattern) {
  return pattern.find(kStartRef) != std::string_view::npos;
}

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

int group_of(const Regex& regex, std::string_view group) {
  int n = 0;
  const auto [ptr, ec] = std::from_chars(group.data(), group.data() + group.size(), n);
  if (ec == std::errc() && ptr == group.data() + group.size()) return n;
  return regex.group_number(group);
}

}  // namespace

Result<Grammar, std::string> Grammar::build(SyntaxSet set, const Theme& theme) {
  Grammar g;
  g.foreground_ = theme.foreground;
  g.compiled_.reserve(set.patterns.size());
  for (std::size_t i = 0; i < set.patterns.size(); ++i) {
    if (refers_to_start(set.patterns[i])) {
      g.compiled_.emplace_back();
      continue;
    }
    auto regex = Regex::compile(set.patterns[i]);
    if (!regex) return fail("pattern " + std::to_string(i) + ": " + regex.error());
    g.compiled_.push_back(std::make_unique<Regex>(std::move(*regex)));
  }
  // A start or match pattern never refers to a start match.
  for (const Context& c : set.contexts) {
    if (c.pattern != kNone && !g.compiled_[c.pattern]) {
      return fail("a start pattern refers to its own start");
    }
  }
  g.styles_.reserve(set.styles.size());
  for (const StyleClass& s : set.styles) {
    ThemeStyle resolved{theme.foreground, 0};
    for (const std::string& name : s.chain) {
      const auto it = std::find_if(theme.classes.begin(), theme.classes.end(),
                                   [&](const ThemeClass& c) { return c.name == name; });
      if (it != theme.classes.end()) {
        resolved = it->style;
        break;
      }
    }
    g.styles_.push_back(resolved);
  }
  g.children_.resize(set.contexts.size());
  for (std::size_t i = 0; i < set.contexts.size(); ++i) {
    for (const std::uint32_t child : set.contexts[i].children) {
      const std::uint32_t pattern = set.contexts[child].pattern;
      g.children_[i].push_back({g.compiled_[pattern].get(), pattern, child,
                                (set.contexts[child].flags & Context::kOnceOnly) != 0});
    }
  }
  g.set_ = std::move(set);
  return g;
}

Highlighter::Highlighter(const Grammar& grammar, std::uint32_t root, MatchLimits limits)
    : grammar_(grammar), matcher_(limits), word_lists_(limits.steps >= kWordListSteps) {
  if (root != kNone) {
    stack_.push_back(Frame{root, grammar.set_.contexts[root].style, nullptr, false, {}});
    cache_.resize(grammar.set_.patterns.size());
    end_cache_.resize(kMaxDepth + 1);
  }
}

Result<void, std::string> Highlighter::line(std::string_view line, std::vector<CodeRun>& out) {
  if (line.empty()) return {};
  if (stack_.empty()) {
    out.push_back(CodeRun{std::string(line), grammar_.foreground_, false, false});
    return {};
  }
  const bool newline = line.back() == '\n';
  const std::string_view text = newline ? line.substr(0, line.size() - 1) : line;
  const std::size_t mark = out.size();
  std::vector<Frame> saved = stack_;
  const Step step = MARVEK_TRY(run(text, out));
  if (step == Step::Limit) {
    // The grammar ran away on this line: shown plain, and the next line starts afresh from here.
    out.resize(mark);
    stack_ = std::move(saved);
    out.push_back(CodeRun{std::string(line), grammar_.foreground_, false, false});
    return {};
  }
  if (newline) emit(line, text.size(), line.size(), top_style(), out);
  const auto& contexts = grammar_.set_.contexts;
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    if (contexts[stack_[i].context].flags & Context::kEndAtLineEnd) {
      const bool parent = (contexts[stack_[i].context].flags & Context::kEndParent) && i > 1;
      stack_.resize(parent ? i - 1 : i);
      break;
    }
  }
  return {};
}

void Highlighter::index_bytes(std::string_view text) {
  text_size_ = text.size();
  suffix_.resize(text.size() / kSuffixStep + 1);
  ByteSet seen;
  for (std::size_t i = text.size(); i-- > 0;) {
    seen.add(static_cast<unsigned char>(text[i]));
    if (i % kSuffixStep == 0) suffix_[i / kSuffixStep] = seen;
  }
  if (text.size() % kSuffixStep == 0) suffix_.back() = ByteSet{};
  ascii_line_ = (seen.words[2] | seen.words[3]) == 0;
  if (ascii_line_) WordList::runs_of(text, word_runs_);
}

bool Highlighter::may_start_from(const Regex& regex, std::size_t from) const {
  const ByteSet& left = suffix_[from / kSuffixStep];
  if (const ByteSet* first = regex.first_bytes(); first && !left.meets(*first)) return false;
  // The engine itself gives up without a required byte only in a short enough subject.
  const ByteSet* required = regex.required_bytes();
  return !required || text_size_ >= Regex::kRequiredScan || left.meets(*required);
}

std::vector<std::uint32_t>& Highlighter::live_for(std::uint32_t context) {
  for (std::size_t i = 0; i < live_used_; ++i) {
    if (live_[i].context == context) return live_[i].children;
  }
  if (live_used_ == live_.size()) live_.emplace_back();
  Live& l = live_[live_used_++];
  l.context = context;
  l.children.clear();
  const std::vector<Grammar::ChildRef>& children = grammar_.children_[context];
  for (std::uint32_t k = 0; k < children.size(); ++k) {
    if (may_start_from(*children[k].regex, 0)) l.children.push_back(k);
  }
  return l.children;
}

Result<const Highlighter::Cached*, std::string> Highlighter::find(const Regex& regex, Cached& c,
                                                                  std::string_view text,
                                                                  std::size_t from, bool& limit) {
  if (c.stamp == stamp_ && c.from <= from && (!c.found || c.offsets[0] >= from)) return &c;
  if (!may_start_from(regex, from)) {
    // No byte a match could start with is left: the engine would find nothing either.
    c.stamp = stamp_;
    c.from = from;
    c.found = false;
    c.offsets.clear();
    return &c;
  }
  if (const WordList* words = regex.word_list(); words && ascii_line_ && word_lists_) {
    const auto [s, e] = words->find(text, word_runs_, from);
    c.stamp = stamp_;
    c.from = from;
    c.found = s != WordList::kNotFound;
    c.offsets.clear();
    if (c.found) c.offsets.assign({s, e});
    return &c;
  }
  Matcher::Outcome outcome = Matcher::Outcome::NotFound;
  if (regex.skips_ahead()) {
    // No match starts before a byte it can start with, and a character's inner bytes are never
    // a start: the pattern is tried at the first few such places alone, then searched from the
    // next one.
    const ByteSet& first = *regex.first_bytes();
    std::size_t tries = 0;
    for (std::size_t at = from; at < text.size(); ++at) {
      const auto b = static_cast<unsigned char>(text[at]);
      if (!first.has(b) || (b & 0xC0) == 0x80) continue;
      outcome = ++tries <= kAnchoredTries ? MARVEK_TRY(matcher_.match_at(regex, text, at))
                                          : MARVEK_TRY(matcher_.search(regex, text, at));
      if (outcome != Matcher::Outcome::NotFound || tries > kAnchoredTries) break;
    }
  } else {
    outcome = MARVEK_TRY(matcher_.search(regex, text, from));
  }
  if (outcome == Matcher::Outcome::Limit) {
    limit = true;
    return nullptr;
  }
  c.stamp = stamp_;
  c.from = from;
  c.found = outcome == Matcher::Outcome::Found;
  if (c.found) {
    const std::size_t* offsets = matcher_.offsets();
    c.offsets.assign(offsets, offsets + 2 * std::size_t{matcher_.groups()});
  } else {
    c.offsets.clear();
  }
  return &c;
}

Result<std::shared_ptr<const Regex>, std::string> Highlighter::end_for(const Context& c,
                                                                       const Regex& start,
                                                                       const Cached& match,
                                                                       std::string_view text) {
  if (c.end == kNone) return std::shared_ptr<const Regex>();
  if (const auto& fixed = grammar_.compiled_[c.end]) {
    // Shared without ownership: the grammar outlives every highlighter.
    return std::shared_ptr<const Regex>(std::shared_ptr<const Regex>(), fixed.get());
  }
  // "\%{name@start}" stands for what that group of the start match took.
  const std::string_view pattern = grammar_.set_.patterns[c.end];
  auto made = MARVEK_TRY(fill_end(pattern, start, match, text, true));
  if (const auto it = dynamic_.find(made); it != dynamic_.end()) return it->second;
  auto regex = Regex::compile(made);
  if (!regex) {
    // An end that compiles without the start's text was made too large by the text (a long
    // here-document word): that line is the text's, shown plain, not broken built-in data.
    if (Regex::compile(MARVEK_TRY(fill_end(pattern, start, match, text, false)))) {
      return std::shared_ptr<const Regex>();
    }
    return fail(regex.error());
  }
  auto shared = std::make_shared<const Regex>(std::move(*regex));
  if (dynamic_.size() >= kMaxDynamicEnds) dynamic_.clear();
  dynamic_.emplace(std::move(made), shared);
  return shared;
}

Result<std::string, std::string> Highlighter::fill_end(std::string_view pattern, const Regex& start,
                                                       const Cached& match, std::string_view text,
                                                       bool with_text) {
  std::string made;
  std::size_t at = 0;
  for (;;) {
    const auto ref = pattern.find(kStartRef, at);
    if (ref == std::string_view::npos) break;
    const auto close = pattern.find('}', ref);
    const auto sep = pattern.find('@', ref);
    if (close == std::string_view::npos || sep == std::string_view::npos || sep > close) {
      return fail(std::string("a malformed start reference in an end pattern"));
    }
    made.append(pattern.substr(at, ref - at));
    const std::string_view group = pattern.substr(ref + kStartRef.size(), sep - ref - 3);
    const int g = group_of(start, group);
    const auto gi = static_cast<std::size_t>(g);
    if (with_text && g >= 0 && 2 * gi + 1 < match.offsets.size() &&
        match.offsets[2 * gi] != kUnset) {
      made += quote(
          text.substr(match.offsets[2 * gi], match.offsets[2 * gi + 1] - match.offsets[2 * gi]));
    }
    at = close + 1;
  }
  made.append(pattern.substr(at));
  return made;
}

void Highlighter::emit(std::string_view text, std::size_t from, std::size_t to, std::uint32_t style,
                       std::vector<CodeRun>& out) const {
  if (from >= to) return;
  const ThemeStyle s =
      style == kNone ? ThemeStyle{grammar_.foreground_, 0} : grammar_.styles_[style];
  out.push_back(CodeRun{std::string(text.substr(from, to - from)), s.foreground,
                        (s.font & kBold) != 0, (s.font & kItalic) != 0});
}

void Highlighter::emit_match(std::string_view text, const Regex& regex, const Cached& m,
                             const Context& owner, bool at_end, std::uint32_t base,
                             std::vector<CodeRun>& out) {
  const std::size_t s = m.offsets[0];
  const std::size_t e = m.offsets[1];
  const bool painted = std::any_of(owner.subs.begin(), owner.subs.end(),
                                   [&](const SubPattern& p) { return p.at_end == at_end; });
  if (!painted || s == e) {
    emit(text, s, e, base, out);
    return;
  }
  paint_.assign(e - s, base);
  for (const SubPattern& p : owner.subs) {
    if (p.at_end != at_end) continue;
    const int g = group_of(regex, p.group);
    if (g < 0) continue;
    const auto gi = static_cast<std::size_t>(g);
    if (2 * gi + 1 >= m.offsets.size()) continue;
    const std::size_t gs = m.offsets[2 * gi];
    const std::size_t ge = m.offsets[2 * gi + 1];
    if (gs == kUnset || ge == kUnset || gs < s || ge > e || gs >= ge) continue;
    std::fill(paint_.begin() + static_cast<std::ptrdiff_t>(gs - s),
              paint_.begin() + static_cast<std::ptrdiff_t>(ge - s),
              p.style == kNone ? base : p.style);
  }
  std::size_t from = 0;
  for (std::size_t i = 1; i <= paint_.size(); ++i) {
    if (i == paint_.size() || paint_[i] != paint_[from]) {
      emit(text, s + from, s + i, paint_[from], out);
      from = i;
    }
  }
}

Result<Highlighter::Step, std::string> Highlighter::run(std::string_view text,
                                                        std::vector<CodeRun>& out) {
  ++stamp_;
  index_bytes(text);
  live_used_ = 0;
  const auto& set = grammar_.set_;
  std::size_t pos = 0;
  std::size_t empty_at = kNowhere;
  std::size_t empties = 0;
  for (;;) {
    const std::uint32_t top_context = stack_.back().context;
    const std::uint32_t top_style = stack_.back().style;
    Candidate best;
    const Cached* best_match = nullptr;
    bool limit = false;
    for (std::size_t i = stack_.size(); i-- > 1;) {
      const Frame& f = stack_[i];
      if (f.end) {
        Cached& c = f.dynamic_end ? end_cache_[i] : cache_[set.contexts[f.context].end];
        const Cached* m = MARVEK_TRY(find(*f.end, c, text, pos, limit));
        if (limit) return Step::Limit;
        if (m->found && (!best_match || m->offsets[0] < best_match->offsets[0])) {
          best = {f.end.get(), m, i, kNone};
          best_match = m;
        }
      }
      if (!(set.contexts[f.context].flags & Context::kNoExtendParent)) break;
    }
    const std::vector<Grammar::ChildRef>& children = grammar_.children_[top_context];
    std::vector<std::uint32_t>& live = live_for(top_context);
    std::size_t kept = 0;
    const std::vector<std::uint32_t>& used_once = stack_.back().used_once;
    for (std::size_t k = 0; k < live.size(); ++k) {
      const Grammar::ChildRef& child = children[live[k]];
      // Perl's s/a/b/ reads its two halves through once-only children: entered again, the first
      // half ran on to the end of the text.
      if (child.once_only && std::ranges::find(used_once, child.context) != used_once.end()) {
        live[kept++] = live[k];  // a later instance of this context may find it
        continue;
      }
      const Cached* m = MARVEK_TRY(find(*child.regex, cache_[child.pattern], text, pos, limit));
      if (limit) return Step::Limit;
      // The scan only moves on, so a pattern that found nothing finds nothing later on the line.
      if (!m->found) continue;
      live[kept++] = live[k];
      // An empty end gives way to a child that matches at its place: JavaScript's statements
      // end before the next token, which their children must take first. A child that gives
      // way to its parent's end does not: JSON's items end before a "]" its catch-all takes.
      const bool over_empty_end = best_match != nullptr && best.child == kNone &&
                                  best_match->offsets[0] == best_match->offsets[1] &&
                                  m->offsets[0] == best_match->offsets[0] &&
                                  !(set.contexts[child.context].flags & Context::kNoExtendParent);
      if (!best_match || m->offsets[0] < best_match->offsets[0] || over_empty_end) {
        best = {child.regex, m, 0, child.context};
        best_match = m;
      }
    }
    live.resize(kept);
    if (!best_match) {
      emit(text, pos, text.size(), top_style, out);
      return Step::Done;
    }
    const std::size_t s = best_match->offsets[0];
    const std::size_t e = best_match->offsets[1];
    // Only an empty opening can go round in a circle: a run of empty ends only shrinks the
    // stack, and JavaScript's nested operators end a dozen contexts at one ")".
    if (s == e && best.child != kNone) {
      empties = empty_at == s ? empties + 1 : 1;
      empty_at = s;
      if (empties > kMaxEmptySteps) {
        // Empty matches that go nowhere: the next character is plain text of this context.
        if (s >= text.size()) {
          emit(text, pos, text.size(), top_style, out);
          return Step::Done;
        }
        const std::size_t next =
            std::min(text.size(), s + sequence_length(static_cast<unsigned char>(text[s])));
        emit(text, pos, next, top_style, out);
        pos = next;
        empties = 0;
        empty_at = kNowhere;
        continue;
      }
    }
    emit(text, pos, s, top_style, out);
    if (best.child == kNone) {
      const Frame& closing = stack_[best.frame];
      const Context& owner = set.contexts[closing.context];
      const std::uint32_t base =
          owner.flags & Context::kStyleInside ? stack_[best.frame - 1].style : closing.style;
      emit_match(text, *best.regex, *best_match, owner, true, base, out);
      // A context that ends its parent takes it along: html's quoted attribute value has no end
      // of its own, and would open the value again at once.
      const bool parent = (owner.flags & Context::kEndParent) && best.frame > 1;
      stack_.resize(parent ? best.frame - 1 : best.frame);
    } else {
      const Context& child = set.contexts[best.child];
      const std::uint32_t style = child.style != kNone ? child.style : top_style;
      if (child.flags & Context::kOnceOnly) stack_.back().used_once.push_back(best.child);
      if (!child.container || stack_.size() >= kMaxDepth) {
        emit_match(text, *best.regex, *best_match, child, false, style, out);
        if (child.container) {
          // Too deep to open: the start is shown, its content stays in this context.
        } else if ((child.flags & Context::kEndParent) && stack_.size() > 1) {
          stack_.pop_back();
        }
      } else {
        auto end = MARVEK_TRY(end_for(child, *best.regex, *best_match, text));
        if (!end && child.end != kNone) return Step::Limit;
        const std::uint32_t base = child.flags & Context::kStyleInside ? top_style : style;
        emit_match(text, *best.regex, *best_match, child, false, base, out);
        const bool dynamic = child.end != kNone && !grammar_.compiled_[child.end];
        if (dynamic) end_cache_[stack_.size()].stamp = 0;
        stack_.push_back(Frame{best.child, style, std::move(end), dynamic, {}});
      }
    }
    pos = e;
  }
}

}  // namespace marvek::content::highlight

#include "content/highlight/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace marvek::content::highlight {

namespace {

std::string error_text(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
  if (n < 0) return "unknown regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

}  // namespace

static_assert(sizeof(PCRE2_SIZE) == sizeof(std::size_t) && PCRE2_UNSET == kUnset);

namespace {

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DUPNAMES;

// A code unit and, for an ASCII letter, its other case; a lead byte's other case may differ.
bool add_unit(std::uint32_t unit, ByteSet& out) {
  if (unit >= 0x80) return false;
  out.add(static_cast<unsigned char>(unit));
  if (unit >= 'a' && unit <= 'z') out.add(static_cast<unsigned char>(unit - 'a' + 'A'));
  if (unit >= 'A' && unit <= 'Z') out.add(static_cast<unsigned char>(unit - 'A' + 'a'));
  return true;
}

// The bytes a match of `code` can start with, as the engine's own start scan knows them.
bool engine_first_bytes(const pcre2_code* code, ByteSet& out) {
  std::uint32_t options = 0;
  pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &options);
  if (options & PCRE2_NO_START_OPTIMIZE) return false;
  std::uint32_t type = 0;
  pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type);
  if (type == 1) {
    std::uint32_t unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
    return add_unit(unit, out);
  }
  const std::uint8_t* map = nullptr;
  if (type != 0 || pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &map) != 0 || !map) {
    return false;
  }
  for (unsigned b = 0; b < 256; ++b) {
    if (map[b / 8] & (1u << (b % 8))) out.add(static_cast<unsigned char>(b));
  }
  return true;
}

// The end of one bracketed class that starts at `at` ('['), or npos.
std::size_t class_end(std::string_view p, std::size_t at) {
  std::size_t i = at + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p.substr(i, 2) == "[:") {
      const auto close = p.find(":]", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 2;
    } else if (p[i] == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The end of a lookaround at `at` whose body is one class or one letter escape, or npos. Such an
// assertion only looks at one character or two, so it never costs the engine much.
std::size_t simple_assertion_end(std::string_view p, std::size_t at) {
  std::size_t i = at;
  if (p.substr(i, 4) == "(?<!" || p.substr(i, 4) == "(?<=") {
    i += 4;
  } else if (p.substr(i, 3) == "(?=" || p.substr(i, 3) == "(?!") {
    i += 3;
  } else {
    return std::string_view::npos;
  }
  if (i >= p.size()) return std::string_view::npos;
  if (p[i] == '[') {
    i = class_end(p, i);
  } else if (p[i] == '\\' && i + 1 < p.size() &&
             std::string_view("wWsSdDhHvV").find(p[i + 1]) != std::string_view::npos) {
    i += 2;
  } else {
    return std::string_view::npos;
  }
  if (i == std::string_view::npos || i >= p.size() || p[i] != ')') return std::string_view::npos;
  return i + 1;
}

// The pattern without the one-character lookarounds before its first consumed item (inside
// plain and option-setting groups): it matches wherever the pattern does, and more, so the bytes
// its matches start with include the pattern's. Empty when there are none to take away.
std::string without_leading_assertions(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  bool removed = false;
  for (;;) {
    if (const std::size_t end = simple_assertion_end(p, i); end != std::string_view::npos) {
      // A repeated assertion is left alone.
      if (end < p.size() && std::string_view("?*+{").find(p[end]) != std::string_view::npos) {
        return {};
      }
      i = end;
      removed = true;
      continue;
    }
    // "(?:" or "(?flags:" with flags among "imnsx-": a group that only sets options.
    if (p.substr(i, 2) == "(?") {
      std::size_t j = i + 2;
      while (j < p.size() && std::string_view("imnsx-").find(p[j]) != std::string_view::npos) ++j;
      if (j < p.size() && p[j] == ':') {
        const std::string_view flags = p.substr(i + 2, j - i - 2);
        // Extended syntax would allow space and comments before the next item: not followed.
        const auto x = flags.find('x');
        const auto minus = flags.find('-');
        if (x != std::string_view::npos && (minus == std::string_view::npos || x < minus)) break;
        out.append(p.substr(i, j + 1 - i));
        i = j + 1;
        continue;
      }
    }
    break;
  }
  if (!removed) return {};
  out.append(p.substr(i));
  return out;
}

}  // namespace

Regex::Regex(pcre2_real_code_8* code, std::string_view pattern) : code_(code) {
  std::uint32_t n = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &n);
  groups_ = n;
  std::size_t jit_size = 0;
  jit_ = pcre2_pattern_info(code_, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
  if (groups_ == 0) words_ = WordList::of(pattern);
  // The engine skips to a possible first byte itself and looks for a required one; the same
  // knowledge lets a caller skip the search when no such byte is left.
  std::uint32_t options = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_ALLOPTIONS, &options);
  if (options & PCRE2_NO_START_OPTIMIZE) return;
  std::uint32_t last_type = 0;
  std::uint32_t last = 0;
  if (pcre2_pattern_info(code_, PCRE2_INFO_LASTCODETYPE, &last_type) == 0 && last_type == 1 &&
      pcre2_pattern_info(code_, PCRE2_INFO_LASTCODEUNIT, &last) == 0) {
    has_required_ = add_unit(last, required_);
  }
  has_first_ = engine_first_bytes(code_, first_);
  if (has_first_) return;
  // Lookarounds in front hide the first bytes from the engine; they show without them. Unicode
  // classes hide them too: compiled with ASCII classes the pattern starts with the same ASCII
  // bytes, and every byte of a longer character is let through.
  const std::string loose = without_leading_assertions(pattern);
  const std::string_view wider_source = loose.empty() ? pattern : std::string_view(loose);
  for (const std::uint32_t wider_options : {kCompileOptions, kCompileOptions & ~PCRE2_UCP}) {
    if (loose.empty() && wider_options == kCompileOptions) continue;  // the pattern itself
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* wider = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wider_source.data()),
                                      wider_source.size(), wider_options, &error, &offset, nullptr);
    if (wider == nullptr) continue;
    ByteSet first;
    const bool known = engine_first_bytes(wider, first);
    pcre2_code_free(wider);
    if (!known) continue;
    if (!(wider_options & PCRE2_UCP)) {
      for (unsigned b = 0x80; b < 0x100; ++b) first.add(static_cast<unsigned char>(b));
    }
    first_ = first;
    has_first_ = true;
    // The engine does not skip to these bytes itself; a search may start at the first of them
    // unless the pattern depends on where the search starts (\G) or steers it with verbs.
    skips_ahead_ = pattern.find("\\G") == std::string_view::npos &&
                   pattern.find("(*") == std::string_view::npos;
    if (!skips_ahead_) return;
    // Tried at each such byte alone, the pattern is compiled anchored to where it is tried.
    anchored_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              kCompileOptions | PCRE2_ANCHORED, &error, &offset, nullptr);
    if (anchored_ != nullptr) {
      (void)pcre2_jit_compile(anchored_, PCRE2_JIT_COMPLETE);
      std::size_t size = 0;
      anchored_jit_ = pcre2_pattern_info(anchored_, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
    } else {
      skips_ahead_ = false;
    }
    return;
  }
}

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      groups_(other.groups_),
      jit_(other.jit_),
      has_first_(other.has_first_),
      has_required_(other.has_required_),
      skips_ahead_(other.skips_ahead_),
      first_(other.first_),
      required_(other.required_),
      words_(std::move(other.words_)),
      anchored_(std::exchange(other.anchored_, nullptr)),
      anchored_jit_(other.anchored_jit_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(code_);
    code_ = std::exchange(other.code_, nullptr);
    groups_ = other.groups_;
    jit_ = other.jit_;
    has_first_ = other.has_first_;
    has_required_ = other.has_required_;
    skips_ahead_ = other.skips_ahead_;
    first_ = other.first_;
    required_ = other.required_;
    words_ = std::move(other.words_);
    pcre2_code_free(anchored_);
    anchored_ = std::exchange(other.anchored_, nullptr);
    anchored_jit_ = other.anchored_jit_;
  }
  return *this;
}

Regex::~Regex() {
  pcre2_code_free(code_);
  pcre2_code_free(anchored_);
}

namespace {

bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::size_t kLongestWord = 63;

}  // namespace

std::unique_ptr<const WordList> WordList::of(std::string_view pattern) {
  constexpr std::string_view kSuffix = ")(?<=[\\w])(?![\\w]))";
  constexpr std::string_view kWordStart = "(?<![\\w])(?=[\\w])(?:";
  constexpr std::string_view kNotAfterDot = "(?<![\\w\\.])(?:";
  auto list = std::make_unique<WordList>();
  if (pattern.starts_with("(?-ix:")) {
    list->caseless_ = false;
  } else if (pattern.starts_with("(?i-x:")) {
    list->caseless_ = true;
  } else {
    return nullptr;
  }
  pattern.remove_prefix(6);
  if (pattern.starts_with(kWordStart)) {
    pattern.remove_prefix(kWordStart.size());
  } else if (pattern.starts_with(kNotAfterDot)) {
    pattern.remove_prefix(kNotAfterDot.size());
    list->not_after_dot_ = true;
  } else {
    return nullptr;
  }
  if (!pattern.ends_with(kSuffix)) return nullptr;
  pattern.remove_suffix(kSuffix.size());
  for (;;) {
    const std::string_view word = pattern.substr(0, pattern.find('|'));
    if (word.empty() || word.size() > kLongestWord) return nullptr;
    std::string kept;
    for (const char c : word) {
      if (!word_byte(static_cast<unsigned char>(c))) return nullptr;
      kept.push_back(list->caseless_ ? lower(c) : c);
    }
    list->lengths_[static_cast<unsigned char>(kept[0])] |= std::uint64_t{1} << kept.size();
    list->ends_[static_cast<unsigned char>(kept.back())] |= std::uint64_t{1} << kept.size();
    list->words_.push_back(std::move(kept));
    if (word.size() == pattern.size()) break;
    pattern.remove_prefix(word.size() + 1);
  }
  std::sort(list->words_.begin(), list->words_.end());
  return list;
}

bool WordList::listed(std::string_view word) const {
  if (word.size() > kLongestWord) return false;
  std::array<char, kLongestWord> folded{};
  if (caseless_) {
    std::transform(word.begin(), word.end(), folded.begin(), lower);
    word = std::string_view(folded.data(), word.size());
  }
  if (!((lengths_[static_cast<unsigned char>(word[0])] >> word.size()) & 1) ||
      !((ends_[static_cast<unsigned char>(word.back())] >> word.size()) & 1)) {
    return false;
  }
  return std::binary_search(words_.begin(), words_.end(), word, std::less<>());
}

void WordList::runs_of(std::string_view text, std::vector<Run>& out) {
  out.clear();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t p = 0; p < text.size();) {
    if (!word_byte(at(p))) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (q < text.size() && word_byte(at(q))) ++q;
    out.emplace_back(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q));
    p = q;
  }
}

std::pair<std::size_t, std::size_t> WordList::find(std::string_view text,
                                                   const std::vector<Run>& runs,
                                                   std::size_t from) const {
  // A word starts only where a run does (after a byte that is no word byte), and for some lists
  // not after '.'; inside a run nothing starts.
  auto it = std::lower_bound(runs.begin(), runs.end(), from,
                             [](const Run& r, std::size_t f) { return r.first < f; });
  for (; it != runs.end(); ++it) {
    const auto [p, q] = *it;
    if (not_after_dot_ && p > 0 && text[p - 1] == '.') continue;
    if (listed(text.substr(p, q - p))) return {p, q};
  }
  return {kNotFound, kNotFound};
}

Result<Regex, std::string> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kCompileOptions, &error, &offset, nullptr);
  if (code == nullptr) {
    return fail(error_text(error) + " at offset " + std::to_string(offset));
  }
  // Compiled to machine code where PCRE2 can; a pattern it cannot is interpreted.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Regex(code, pattern);
}

int Regex::group_number(std::string_view name) const {
  const std::string z(name);
  const int n = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  return n > 0 ? n : -1;
}

Matcher::Matcher(MatchLimits limits) {
  context_ = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context_, limits.steps);
  pcre2_set_depth_limit(context_, limits.depth);
  pcre2_set_heap_limit(context_, limits.heap_kib);
  // Machine-code matching ignores the depth and heap limits; its stack is bounded instead.
  jit_stack_ = pcre2_jit_stack_create(32 * 1024, limits.jit_stack_kib * 1024, nullptr);
  if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
}

Matcher::~Matcher() {
  pcre2_match_data_free(data_);
  pcre2_match_context_free(context_);
  pcre2_jit_stack_free(jit_stack_);
}

Result<Matcher::Outcome, std::string> Matcher::search(const Regex& regex, std::string_view subject,
                                                      std::size_t from) {
  return run(regex, regex.code_, regex.jit_, subject, from);
}

Result<Matcher::Outcome, std::string> Matcher::match_at(const Regex& regex,
                                                        std::string_view subject, std::size_t at) {
  if (regex.anchored_ == nullptr) return fail(std::string("the pattern has no anchored form"));
  return run(regex, regex.anchored_, regex.anchored_jit_, subject, at);
}

Result<Matcher::Outcome, std::string> Matcher::run(const Regex& regex, pcre2_real_code_8* code,
                                                   bool jit, std::string_view subject,
                                                   std::size_t from) {
  if (data_ == nullptr || capacity_ < regex.groups() + 1) {
    pcre2_match_data_free(data_);
    capacity_ = std::max<std::uint32_t>(regex.groups() + 1, 16);
    data_ = pcre2_match_data_create(capacity_, nullptr);
    if (data_ == nullptr) throw std::bad_alloc();
  }
  // Machine code is entered directly: the checks pcre2_match makes first are the caller's.
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const int rc =
      jit ? pcre2_jit_match(code, s, subject.size(), from, PCRE2_NO_UTF_CHECK, data_, context_)
          : pcre2_match(code, s, subject.size(), from, PCRE2_NO_UTF_CHECK, data_, context_);
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NotFound;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    return Outcome::Limit;
  }
  if (rc < 0) return fail(error_text(rc));
  found_groups_ = regex.groups() + 1;
  return Outcome::Found;
}

std::size_t Matcher::start(std::uint32_t g) const {
  if (g >= found_groups_) return kUnset;
  const PCRE2_SIZE v = pcre2_get_ovector_pointer(data_)[2 * g];
  return v == PCRE2_UNSET ? kUnset : v;
}

std::size_t Matcher::end(std::uint32_t g) const {
  if (g >= found_groups_) return kUnset;
  const PCRE2_SIZE v = pcre2_get_ovector_pointer(data_)[2 * g + 1];
  return v == PCRE2_UNSET ? kUnset : v;
}

const std::size_t* Matcher::offsets() const noexcept { return pcre2_get_ovector_pointer(data_); }

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || static_cast<unsigned char>(c) >= 0x80;
    if (c == '\0') {
      out += "\\x{0}";
      continue;
    }
    if (!word) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace marvek::content::highlight

/*
 * Packs the syntax set and the theme collection into byte strings and unpacks them under bounds
 * checks. Reading is one pass from front to back with a single cursor, and the first step that
 * fails ends the whole read with its error. The syntax dump is read as it stands and its
 * cross-references are checked once all tables are in memory; the theme collection is inflated
 * first, then read the same way. The format has no field tags, so each writer must emit fields in
 * exactly the order its reader takes them.
 */
#include "content/highlight/dump.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/utf8.hpp"

namespace marvek::content::highlight {

namespace {

// Both magics are eight bytes long, so the first count of either format starts at offset 8.
constexpr std::string_view kSyntaxMagic = "MVKSYN1\n";
constexpr std::string_view kThemeMagic = "MVKTHM1\n";

// A cursor over bytes it does not own, so the buffer must outlive it. pos_ never passes
// data_.size(): each method tests the bytes left before it advances, which keeps the unsigned
// data_.size() - pos_ from wrapping.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}

  bool magic(std::string_view m) {
    if (data_.size() - pos_ < m.size()) return false;
    if (std::memcmp(data_.data() + pos_, m.data(), m.size()) != 0) return false;
    pos_ += m.size();
    return true;
  }

  Result<std::uint32_t, DumpError> u32() {
    if (data_.size() - pos_ < 4) return fail(DumpError::truncated());
    std::uint32_t v = 0;
    // Least significant byte first, whatever the machine's own order: 01 02 00 00 is folded from
    // the last byte down to 0x00000201, or 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }

  // A count of items that each take at least `min_size` bytes: refused before anything is
  // allocated for more items than the rest of the dump can hold.
  Result<std::uint32_t, DumpError> count(std::size_t min_size) {
    const std::uint32_t n = MARVEK_TRY(u32());
    // With 100 bytes left and 28 per item, a count of 3 passes (84) and 4 is refused (112). The
    // product is taken in 64 bits because a 32-bit one could wrap to a small number and pass.
    if (static_cast<std::uint64_t>(n) * min_size > data_.size() - pos_) {
      return fail(DumpError::truncated());
    }
    return n;
  }

  Result<std::string, DumpError> string() {
    const std::uint32_t n = MARVEK_TRY(u32());
    // Both length tests come before the copy, so a false length allocates nothing.
    if (n > kMaxDumpString) return fail(DumpError::too_large());
    if (data_.size() - pos_ < n) return fail(DumpError::truncated());
    std::string out(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    if (!is_valid_utf8(out)) return fail(DumpError::invalid("a string is not UTF-8"));
    return out;
  }

  Result<std::array<std::uint8_t, 4>, DumpError> rgba() {
    if (data_.size() - pos_ < 4) return fail(DumpError::truncated());
    std::array<std::uint8_t, 4> out{};
    std::copy_n(data_.data() + pos_, 4, out.begin());
    pos_ += 4;
    return out;
  }

  Result<std::uint8_t, DumpError> u8() {
    if (pos_ >= data_.size()) return fail(DumpError::truncated());
    return data_[pos_++];
  }

  bool at_end() const { return pos_ == data_.size(); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// The counterpart of Reader, with the same byte forms but no checks: a set that the reader would
// refuse can still be written.
class Writer {
 public:
  void raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s);
  }
  void bytes(const std::array<std::uint8_t, 4>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void u8(std::uint8_t v) { out_.push_back(v); }
  // Callable only on an rvalue, as in std::move(w).take(), because it gives the buffer away and
  // leaves the writer spent.
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

Result<void, DumpError> check_index(std::uint32_t index, std::size_t size, bool none_allowed,
                                    const char* what) {
  // Where none is not allowed, kNone goes on to the range test and fails there, being 0xFFFFFFFF.
  // A table of 3 entries accepts 0 to 2.
  if (index == kNone && none_allowed) return {};
  if (index >= size) return fail(DumpError::invalid(fmt::format("{} index out of range", what)));
  return {};
}

// Needs the complete set, since a context may name a child that comes later in the table. The
// first violation found is the one reported.
Result<void, DumpError> check(const SyntaxSet& set) {
  const auto n_styles = set.styles.size();
  const auto n_patterns = set.patterns.size();
  const auto n_contexts = set.contexts.size();
  for (const Context& c : set.contexts) {
    MARVEK_TRY_VOID(check_index(c.style, n_styles, true, "style"));
    MARVEK_TRY_VOID(check_index(c.pattern, n_patterns, c.container, "pattern"));
    MARVEK_TRY_VOID(check_index(c.end, n_patterns, true, "pattern"));
    // The highlighter opens no frame for a match context, so an end or children on one could never
    // take effect.
    if (!c.container && (c.end != kNone || !c.children.empty())) {
      return fail(DumpError::invalid("a match context has an end or children"));
    }
    for (const SubPattern& s : c.subs) {
      MARVEK_TRY_VOID(check_index(s.style, n_styles, true, "style"));
      if (s.group.empty()) return fail(DumpError::invalid("a sub-pattern names no group"));
    }
    for (const std::uint32_t child : c.children) {
      MARVEK_TRY_VOID(check_index(child, n_contexts, false, "context"));
    }
  }
  for (const Syntax& s : set.syntaxes) {
    if (s.name.empty()) return fail(DumpError::invalid("a syntax has no name"));
    if (!valid_scope(s.scope)) return fail(DumpError::invalid("invalid scope name"));
    MARVEK_TRY_VOID(check_index(s.root, n_contexts, true, "context"));
    // kNone has passed the range test above, so it is excluded before the root is used as an
    // index. The root becomes the highlighter's bottom frame, whose children are tried against the
    // text, and a match context has none.
    if (s.root != kNone && !set.contexts[s.root].container) {
      return fail(DumpError::invalid("a syntax's root is not a container"));
    }
  }
  // The fallback of every lookup must be there.
  if (std::none_of(set.syntaxes.begin(), set.syntaxes.end(),
                   [](const Syntax& s) { return s.name == "Plain Text"; })) {
    return fail(DumpError::invalid("no plain text syntax"));
  }
  return {};
}

}  // namespace

std::string DumpError::message() const {
  switch (kind_) {
    case Kind::Truncated:
      return "the data ends early";
    case Kind::TooLarge:
      return "the data exceeds its size limit";
    case Kind::Invalid:
      return fmt::format("invalid data: {}", what_);
    case Kind::Compression:
      return "the data is not valid compressed data";
    case Kind::MissingTheme:
      return "the theme is missing";
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return {};
}

std::string DumpError::debug() const {
  switch (kind_) {
    case Kind::Truncated:
      return "Truncated";
    case Kind::TooLarge:
      return "TooLarge";
    case Kind::Invalid:
      // The {:?} form quotes and escapes the text, so line breaks and quotes inside it stay
      // visible.
      return fmt::format("Invalid({:?})", what_);
    case Kind::Compression:
      return "Compression";
    case Kind::MissingTheme:
      return "MissingTheme";
  }
  return {};
}

bool valid_scope(std::string_view scope) {
  if (scope.empty()) return false;
  // True at the start and after each dot. That refuses a leading dot, the second dot of
  // "source..toy" and, through the final return, a trailing dot.
  bool atom_empty = true;
  for (const char c : scope) {
    if (c == '.') {
      if (atom_empty) return false;
      atom_empty = true;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '_';
    if (!ok) return false;
    atom_empty = false;
  }
  return !atom_empty;
}

Result<SyntaxSet, DumpError> read_syntax_dump(ByteView dump) {
  if (dump.size() > kMaxSyntaxDump) return fail(DumpError::too_large());
  Reader r(dump);
  if (!r.magic(kSyntaxMagic)) return fail(DumpError::invalid("not a syntax dump"));
  SyntaxSet set;
  // The argument of count is the least an entry can occupy: here four bytes, the length of the
  // style's chain.
  const std::uint32_t n_styles = MARVEK_TRY(r.count(4));
  set.styles.reserve(n_styles);
  for (std::uint32_t i = 0; i < n_styles; ++i) {
    const std::uint32_t n = MARVEK_TRY(r.count(4));
    if (n == 0 || n > kMaxStyleChain) return fail(DumpError::invalid("a style chain's length"));
    StyleClass style;
    for (std::uint32_t j = 0; j < n; ++j) {
      std::string name = MARVEK_TRY(r.string());
      style.chain.push_back(std::move(name));
    }
    set.styles.push_back(std::move(style));
  }
  const std::uint32_t n_patterns = MARVEK_TRY(r.count(4));
  set.patterns.reserve(n_patterns);
  for (std::uint32_t i = 0; i < n_patterns; ++i) {
    std::string p = MARVEK_TRY(r.string());
    set.patterns.push_back(std::move(p));
  }
  // 28 bytes are seven u32 fields: kind, flags, style, pattern, end and the counts of sub-patterns
  // and children.
  const std::uint32_t n_contexts = MARVEK_TRY(r.count(28));
  set.contexts.reserve(n_contexts);
  for (std::uint32_t i = 0; i < n_contexts; ++i) {
    Context c;
    const std::uint32_t kind = MARVEK_TRY(r.u32());
    if (kind > 1) return fail(DumpError::invalid("a context's kind"));
    c.container = kind == 1;
    c.flags = MARVEK_TRY(r.u32());
    // 31 is all five Context flags together, 1 + 2 + 4 + 8 + 16, so a larger value has a bit that
    // no flag defines.
    if (c.flags > 31) return fail(DumpError::invalid("a context's flags"));
    c.style = MARVEK_TRY(r.u32());
    c.pattern = MARVEK_TRY(r.u32());
    c.end = MARVEK_TRY(r.u32());
    // Place, length of the group name and style make 12 bytes, even with an empty name.
    const std::uint32_t n_subs = MARVEK_TRY(r.count(12));
    c.subs.reserve(n_subs);
    for (std::uint32_t j = 0; j < n_subs; ++j) {
      SubPattern s;
      const std::uint32_t where = MARVEK_TRY(r.u32());
      if (where > 1) return fail(DumpError::invalid("a sub-pattern's place"));
      s.at_end = where == 1;
      s.group = MARVEK_TRY(r.string());
      s.style = MARVEK_TRY(r.u32());
      c.subs.push_back(std::move(s));
    }
    const std::uint32_t n_children = MARVEK_TRY(r.count(4));
    c.children.reserve(n_children);
    for (std::uint32_t j = 0; j < n_children; ++j) {
      const std::uint32_t child = MARVEK_TRY(r.u32());
      c.children.push_back(child);
    }
    set.contexts.push_back(std::move(c));
  }
  const std::uint32_t n_syntaxes = MARVEK_TRY(r.count(16));
  // The count test alone would admit up to about a million entries in a 16 MiB dump (16,777,216 /
  // 16), so this limit is applied before the reserve.
  if (n_syntaxes > kMaxSyntaxes) return fail(DumpError::too_large());
  set.syntaxes.reserve(n_syntaxes);
  for (std::uint32_t i = 0; i < n_syntaxes; ++i) {
    Syntax s;
    s.name = MARVEK_TRY(r.string());
    const std::uint32_t n_ext = MARVEK_TRY(r.count(4));
    for (std::uint32_t j = 0; j < n_ext; ++j) {
      std::string e = MARVEK_TRY(r.string());
      s.extensions.push_back(std::move(e));
    }
    s.scope = MARVEK_TRY(r.string());
    s.root = MARVEK_TRY(r.u32());
    set.syntaxes.push_back(std::move(s));
  }
  // Leftover bytes mean that the counts and the content disagree, so the dump is refused although
  // each table was readable.
  if (!r.at_end()) return fail(DumpError::invalid("bytes after the last syntax"));
  MARVEK_TRY_VOID(check(set));
  return set;
}

Bytes write_syntax_dump(const SyntaxSet& set) {
  Writer w;
  w.raw(kSyntaxMagic);
  w.u32(static_cast<std::uint32_t>(set.styles.size()));
  for (const StyleClass& s : set.styles) {
    w.u32(static_cast<std::uint32_t>(s.chain.size()));
    for (const std::string& c : s.chain) w.string(c);
  }
  w.u32(static_cast<std::uint32_t>(set.patterns.size()));
  for (const std::string& p : set.patterns) w.string(p);
  w.u32(static_cast<std::uint32_t>(set.contexts.size()));
  for (const Context& c : set.contexts) {
    // The reader accepts only 0 and 1 here and in the sub-pattern's place below.
    w.u32(c.container ? 1 : 0);
    w.u32(c.flags);
    w.u32(c.style);
    w.u32(c.pattern);
    w.u32(c.end);
    w.u32(static_cast<std::uint32_t>(c.subs.size()));
    for (const SubPattern& s : c.subs) {
      w.u32(s.at_end ? 1 : 0);
      w.string(s.group);
      w.u32(s.style);
    }
    w.u32(static_cast<std::uint32_t>(c.children.size()));
    for (const std::uint32_t child : c.children) w.u32(child);
  }
  w.u32(static_cast<std::uint32_t>(set.syntaxes.size()));
  for (const Syntax& s : set.syntaxes) {
    w.string(s.name);
    w.u32(static_cast<std::uint32_t>(s.extensions.size()));
    for (const std::string& e : s.extensions) w.string(e);
    w.string(s.scope);
    w.u32(s.root);
  }
  return std::move(w).take();
}

Result<Theme, DumpError> read_theme(ByteView compressed, std::string_view name) {
  if (compressed.size() > kMaxThemeDump) return fail(DumpError::too_large());
  // Inflated into a buffer of the bound: a dump that inflates past it is refused.
  Bytes text(kMaxThemeText);
  // Zeroed so that zlib finds null allocator hooks and uses its own.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return fail(DumpError::compression());
  // zlib declares its input pointer without const but does not write through it.
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = text.data();
  z.avail_out = static_cast<uInt>(text.size());
  // One call must do all the work: the whole input is present and the output buffer is already at
  // its limit, so there is nothing to continue with.
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = text.size() - z.avail_out;
  const bool consumed = z.avail_in == 0;
  inflateEnd(&z);
  // Z_BUF_ERROR has two causes. With the output full the text is larger than the bound; with room
  // left the input stopped early, which the next test reports as a compression error.
  if (rc == Z_BUF_ERROR && z.avail_out == 0) return fail(DumpError::too_large());
  // Input left over after the end of the stream is refused as well.
  if (rc != Z_STREAM_END || !consumed) return fail(DumpError::compression());
  // Cut to the inflated length, or the unused zeros of the buffer would count as bytes after the
  // last theme.
  text.resize(produced);

  Reader r(text);
  if (!r.magic(kThemeMagic)) return fail(DumpError::invalid("not a theme collection"));
  // A theme takes at least 12 bytes: name length, colour and class count. A class below takes at
  // least 9: name length, colour and one font byte.
  const std::uint32_t n_themes = MARVEK_TRY(r.count(12));
  std::optional<Theme> found;
  // The loop goes on after the wanted theme is found, so damage in a later theme still refuses the
  // collection. Among themes of the same name the first is kept.
  for (std::uint32_t i = 0; i < n_themes; ++i) {
    Theme t;
    t.name = MARVEK_TRY(r.string());
    t.foreground = MARVEK_TRY(r.rgba());
    const std::uint32_t n_classes = MARVEK_TRY(r.count(9));
    t.classes.reserve(n_classes);
    for (std::uint32_t j = 0; j < n_classes; ++j) {
      ThemeClass c;
      c.name = MARVEK_TRY(r.string());
      c.style.foreground = MARVEK_TRY(r.rgba());
      c.style.font = MARVEK_TRY(r.u8());
      t.classes.push_back(std::move(c));
    }
    // Every other theme is dropped as soon as it is read.
    if (t.name == name && !found) found = std::move(t);
  }
  if (!r.at_end()) return fail(DumpError::invalid("bytes after the last theme"));
  if (!found) return fail(DumpError::missing_theme());
  return std::move(*found);
}

Bytes write_theme_collection(const std::vector<Theme>& themes) {
  Writer w;
  w.raw(kThemeMagic);
  w.u32(static_cast<std::uint32_t>(themes.size()));
  for (const Theme& t : themes) {
    w.string(t.name);
    w.bytes(t.foreground);
    w.u32(static_cast<std::uint32_t>(t.classes.size()));
    for (const ThemeClass& c : t.classes) {
      w.string(c.name);
      w.bytes(c.style.foreground);
      w.u8(c.style.font);
    }
  }
  const Bytes text = std::move(w).take();
  // compressBound gives the largest size the compressed form can reach. The variable is passed in
  // as the buffer's capacity and comes back as the length written, to which the buffer is then
  // cut.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  compress2(out.data(), &size, text.data(), static_cast<uLong>(text.size()), 9);
  out.resize(size);
  return out;
}

}  // namespace marvek::content::highlight

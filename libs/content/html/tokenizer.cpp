/*
 * Turns HTML that arrives in pieces into tokens for a sink, through a state machine that reads one
 * character at a time. feed and finish set up input_ and call run, which peeks at a character,
 * tries the bulk paths (a whole tag, a run of plain bytes) and otherwise lets the current state
 * decide. A state that does not consume leaves the character for the next state to read again.
 * Text gathers in text_ and is flushed before another kind of token goes out, which keeps source
 * order. The sink's answer to a token may replace state_, so the next state is set before
 * emitting.
 */
#include "content/html/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "legacy-html/entities.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marvek::content::html {

// The order matters in four places: RcDataEndTagOpen, RawTextEndTagOpen, ScriptEndTagOpen and
// ScriptEscapedEndTagOpen must each be followed directly by their EndTagName state, because run
// gets from one to the other by adding 1 to the value.
enum class Tokenizer::State : std::uint8_t {
  Data,
  RcData,
  RawText,
  ScriptData,
  PlainText,
  TagOpen,
  EndTagOpen,
  TagName,
  RcDataLessThan,
  RcDataEndTagOpen,
  RcDataEndTagName,
  RawTextLessThan,
  RawTextEndTagOpen,
  RawTextEndTagName,
  ScriptLessThan,
  ScriptEndTagOpen,
  ScriptEndTagName,
  ScriptEscapeStart,
  ScriptEscapeStartDash,
  ScriptEscaped,
  ScriptEscapedDash,
  ScriptEscapedDashDash,
  ScriptEscapedLessThan,
  ScriptEscapedEndTagOpen,
  ScriptEscapedEndTagName,
  ScriptDoubleEscapeStart,
  ScriptDoubleEscaped,
  ScriptDoubleEscapedDash,
  ScriptDoubleEscapedDashDash,
  ScriptDoubleEscapedLessThan,
  ScriptDoubleEscapeEnd,
  BeforeAttributeName,
  AttributeName,
  AfterAttributeName,
  BeforeAttributeValue,
  AttributeValueDouble,
  AttributeValueSingle,
  AttributeValueUnquoted,
  AfterAttributeValueQuoted,
  SelfClosingStartTag,
  BogusComment,
  MarkupDeclarationOpen,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentLessThan,
  CommentLessThanBang,
  CommentLessThanBangDash,
  CommentLessThanBangDashDash,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  Doctype,
  BeforeDoctypeName,
  DoctypeName,
  AfterDoctypeName,
  AfterDoctypePublicKeyword,
  BeforeDoctypePublicId,
  DoctypePublicIdDouble,
  DoctypePublicIdSingle,
  AfterDoctypePublicId,
  BetweenDoctypePublicAndSystem,
  AfterDoctypeSystemKeyword,
  BeforeDoctypeSystemId,
  DoctypeSystemIdDouble,
  DoctypeSystemIdSingle,
  AfterDoctypeSystemId,
  BogusDoctype,
  CharacterReference,
  NamedCharacterReference,
  AmbiguousAmpersand,
  NumericCharacterReference,
  HexReferenceStart,
  DecimalReferenceStart,
  HexReference,
  DecimalReference,
  NumericReferenceEnd,
};

namespace entities = legacy_html::entities;

namespace {

// kEof and kMore share one integer type with the code points. Being negative they fail the
// character tests below, so a state that does not ask for the end of input treats kEof as "some
// other character". run handles kMore before the states see it.
constexpr std::int32_t kEof = -1;
constexpr std::int32_t kMore = -2;
// Stands in for bytes that are not UTF-8 and, outside the data state, for a NUL in text, names,
// values, comments and doctypes.
constexpr std::int32_t kReplacement = 0xFFFD;
// Up to this many attributes a repeated name is looked for by comparing each pair.
constexpr std::size_t kFewAttributes = 8;

constexpr bool is_alpha(std::int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_upper(std::int32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(std::int32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(std::int32_t c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(std::int32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// CR is absent because peek already turns it into a newline. The quick tag path, which reads raw
// bytes, gives up at a CR instead.
constexpr bool is_space(std::int32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
// Changes ASCII letters alone; other code points and the negative marks come back as they are.
constexpr std::int32_t lower(std::int32_t c) { return is_upper(c) ? c + 0x20 : c; }

// Bytes a state takes one after another without a decision: ASCII other than NUL, CR, the
// upper-case letters where names are lowered, and the state's own stops.
struct RunTable {
  // A byte left false is not refused, it just goes through peek and the switch. That is needed for
  // a NUL (often replaced), a CR (becomes a newline), a byte from 0x80 (has to be decoded) and an
  // upper-case letter of a name (has to be lowered).
  std::array<bool, 256> plain{};
  constexpr RunTable(std::string_view stops, bool lower_names) {
    for (int b = 1; b < 0x80; ++b) plain[static_cast<std::size_t>(b)] = true;
    plain['\r'] = false;
    for (const char c : stops) plain[static_cast<unsigned char>(c)] = false;
    if (lower_names) {
      for (int b = 'A'; b <= 'Z'; ++b) plain[static_cast<std::size_t>(b)] = false;
    }
  }
};

// Each table must stop at the characters its states act on. A stop missing here would be copied as
// plain data by take_run before the switch could see it; a needless stop merely costs speed.
constexpr RunTable kDataRun("&<", false);
constexpr RunTable kRawRun("<", false);
constexpr RunTable kDoubleRun("\"&", false);
constexpr RunTable kSingleRun("'&", false);
constexpr RunTable kCommentRun("<-", false);
constexpr RunTable kTagNameRun("\t\n\f />", true);
constexpr RunTable kAttributeNameRun("\t\n\f />=", true);

// Bytes the quick tag path takes without a second look: 0 stops, 1 takes, 2 takes an upper-case
// letter of a name. ASCII other than NUL, CR and the run's own stops; a value also takes bytes
// from 0x80, checked as UTF-8 once the tag is whole.
struct QuickRun {
  std::array<std::uint8_t, 256> take{};
  constexpr QuickRun(std::string_view stops, bool high) {
    for (std::size_t b = 1; b < 256; ++b) take[b] = b < 0x80 || high ? 1 : 0;
    // Set in the value tables too, where it does no more than 1 would: the value loop asks just
    // whether the entry is zero, while the name loop collects the 2.
    for (std::size_t b = 'A'; b <= 'Z'; ++b) take[b] = 2;
    take['\r'] = 0;
    for (const char c : stops) take[static_cast<unsigned char>(c)] = 0;
  }
};

// These must stop wherever the matching states would do more than copy. "/" is no stop in an
// unquoted value, so in `href=/a/b>` the value runs to the ">" and is "/a/b".
constexpr QuickRun kQuickTagName("\t\n\f />", false);
constexpr QuickRun kQuickAttributeName("\t\n\f />=", false);
constexpr QuickRun kQuickDouble("\"&", true);
constexpr QuickRun kQuickSingle("'&", true);
constexpr QuickRun kQuickUnquoted("\t\n\f >&", true);

// Skips, sixteen bytes at a time, what the quick path surely takes without a second look; the
// byte loops decide from the first byte the skip stops at. Without SSE2 nothing is skipped.
enum class Skip : std::uint8_t { Name, Double, Single, Unquoted };

// May stop too early but must not pass a byte that the QuickRun table stops at, nor one the byte
// loops have to note. A block is loaded only while 16 bytes remain, so nothing past `end` is read,
// and the last few bytes are left to the loops.
template <Skip kind>
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed bytes: anything from 0x80 is below every ASCII bound.
    __m128i stop;
    // Upper-case letters stop the skip, though the table takes them, so that the byte loop sees
    // them and records that the name needs lowering.
    if constexpr (kind == Skip::Name) {
      const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
      stop = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), upper),
                          _mm_or_si128(_mm_or_si128(is(v, '/'), is(v, '>')), is(v, '=')));
    } else if constexpr (kind == Skip::Unquoted) {
      stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)),
                          _mm_or_si128(is(v, '>'), is(v, '&')));
    } else {
      // The bound is 0x0E, just above CR (0x0D), so that blanks inside a quoted value are skipped
      // too. Bytes from 0x80 compare as negative and stop here, which lets the value loop note
      // that UTF-8 has to be checked.
      stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x0E)),
                          _mm_or_si128(is(v, kind == Skip::Double ? '"' : '\''), is(v, '&')));
    }
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // Bit n of the mask belongs to byte n, so the lowest set bit is the first stop: with
    // `href="x"` at p the "=" sets bit 4 and p + 4 is returned. The test for zero is needed
    // because __builtin_ctz has no defined result for 0.
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#else
  (void)end;
#endif
  return p;
}

bool has_upper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return is_upper(c); });
}

}  // namespace

// Counts without moving pos_. The table comes as an untyped pointer and must be a RunTable, as in
// run's calls.
std::size_t Tokenizer::plain_run(const void* table) const {
  const auto& plain = static_cast<const RunTable*>(table)->plain;
  std::size_t end = pos_;
  while (end < input_.size() && plain[static_cast<unsigned char>(input_[end])]) ++end;
  return end - pos_;
}

bool Tokenizer::take_run(const void* table, std::string& out) {
  const std::size_t n = plain_run(table);
  // For a single byte it returns false and leaves the character to the switch, with the length
  // from peek still in place for consume. Zero is an ordinary result as well, when the byte is one
  // of the stops.
  if (n < 2) return false;
  out.append(input_, pos_, n);
  pos_ += n;
  // pos_ has moved without consume, so what peek noted about the old position is cleared;
  // otherwise a following consume would step over a byte that nobody looked at.
  last_len_ = 0;
  last_was_cr_ = false;
  return true;
}

// A tag of the common shape that is whole in the buffer goes through in one step, read in place:
// ASCII names, values quoted or not, no character reference. Anything else (NUL, CR, a reference,
// broken UTF-8, "=" or "/" out of place, the end of the buffer) leaves the tag to the states,
// which read it again from its "<"; nothing of the attempt is kept. Called in the data state at a
// "<".
bool Tokenizer::quick_tag() {
  // Works on the local p alone; pos_ moves at the very end, which is what makes giving up halfway
  // free of cost to the states. The views it builds point into input_ or lowered_ and serve until
  // the sink has taken the tag.
  const char* const begin = input_.data() + pos_;
  const char* const end = input_.data() + input_.size();
  const char* p = begin + 1;
  const auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
  const auto skip_blanks = [&] {
    while (p < end && is_space(byte(p))) ++p;
  };
  std::uint8_t upper = 0;  // 2 once a name held an upper-case letter
  // A name up to a blank, "/", ">" or, for an attribute, "=".
  const auto name = [&](std::string_view& out, const QuickRun& run) {
    const char* const start = p;
    p = skip_plain<Skip::Name>(p, end);
    for (std::uint8_t k; p < end && (k = run.take[byte(p)]) != 0; ++p) upper |= k;
    // Reaching the end of the buffer still returns true, with p == end. The callers test for that
    // themselves, as a name cut off there may go on in the next piece.
    if (p < end && (*p == '\0' || *p == '\r' || byte(p) >= 0x80)) return false;
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
  };
  unsigned char seen = 0;  // every value byte or-ed: 0x80 set when one was not ASCII
  // A value up to its quote, or unquoted up to a blank or ">".
  const auto value = [&]<Skip kind>(std::string_view& out, const QuickRun& run) {
    const char* const start = p;
    p = skip_plain<kind>(p, end);
    // Noting bytes in this loop is enough: skip_plain passes ASCII only, so a byte from 0x80 is
    // bound to be met here.
    for (; p < end && run.take[byte(p)] != 0; ++p) seen |= byte(p);
    if (p < end && (*p == '&' || *p == '\0' || *p == '\r')) return false;
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
  };

  auto& list = views_;
  list.clear();
  TagView tag;
  const bool is_end = p < end && *p == '/';
  if (is_end) ++p;
  // After "<" or "</" a letter must come. Comments, doctypes, "</>" and a stray "<" in text fail
  // here and go to the states.
  if (p >= end || !is_alpha(static_cast<unsigned char>(*p))) return false;
  if (!name(tag.name, kQuickTagName)) return false;
  for (;;) {
    skip_blanks();
    if (p >= end) return false;
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      // A "/" that does not close the tag acts like a blank in the states, as in `<a/b>`; that
      // rare form is left to them, and so is a "/" whose next byte has not come yet.
      if (p + 1 >= end || p[1] != '>') return false;
      tag.self_closing = true;
      p += 2;
      break;
    }
    // The states take a "=" in this place as the first character of a name, so it must not be read
    // here as the sign before a value.
    if (*p == '=') return false;
    AttributeView& attribute = list.emplace_back();
    if (!name(attribute.name, kQuickAttributeName)) return false;
    skip_blanks();
    if (p >= end) return false;
    // p already stands on the next name, a "/" or the ">", since blanks were skipped to look for
    // the "=". The value stays an empty view.
    if (*p != '=') continue;  // no value
    ++p;
    skip_blanks();
    if (p >= end || *p == '>') return false;
    if (*p == '"' || *p == '\'') {
      // The opening quote is passed before the value is read and the closing one after it. No
      // blank is asked for behind it: `a="1"b="2"` simply goes round the loop again and gives two
      // attributes, as the states do.
      const bool taken =
          *p++ == '"' ? value.template operator()<Skip::Double>(attribute.value, kQuickDouble)
                      : value.template operator()<Skip::Single>(attribute.value, kQuickSingle);
      if (!taken || p >= end) return false;
      ++p;
    } else if (!value.template operator()<Skip::Unquoted>(attribute.value, kQuickUnquoted) ||
               p >= end) {
      return false;
    }
  }
  // Names are ASCII by now, so a high byte can only sit in a value. Broken UTF-8 sends the tag to
  // the states, because peek replaces the bad bytes while the views would pass them on unchanged.
  if ((seen & 0x80) != 0 &&
      !is_valid_utf8(std::string_view(begin, static_cast<std::size_t>(p - begin)))) {
    return false;
  }
  if (upper & 2) {
    // Lower-cased copies, reserved first so that the views into them stay put.
    std::size_t need = tag.name.size();
    // Counts the names that need no lowering as well, which makes it an upper bound. If lowered_
    // had to grow during the copying, the views already pointing into it would dangle.
    for (const auto& at : list) need += at.name.size();
    lowered_.clear();
    lowered_.reserve(need);
    const auto lower_name = [this](std::string_view& n) {
      if (!has_upper(n)) return;
      const std::size_t at = lowered_.size();
      for (const char c : n) lowered_.push_back(static_cast<char>(lower(c)));
      n = std::string_view(lowered_).substr(at, n.size());
    };
    lower_name(tag.name);
    for (auto& at : list) lower_name(at.name);
  }
  // A later attribute of a name already there is dropped, as is one the sink does not keep; a tag
  // of many attributes is checked through a set, as one hostile tag can carry a hundred thousand.
  std::size_t kept = 0;
  // Must follow the lowering: in `<a HREF="x" href="y">` both names are "href" by now, so the
  // second is dropped and "x" stays.
  if (list.size() <= kFewAttributes) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      bool dropped = !sink_.keeps_attribute(list[i].name);
      for (std::size_t j = 0; j < kept && !dropped; ++j) dropped = list[j].name == list[i].name;
      // kept is at most i, so moving an entry forward overwrites only entries that were already
      // looked at, and the order of the attributes is kept.
      if (!dropped) list[kept++] = list[i];
    }
  } else {
    std::unordered_set<std::string_view> names;
    names.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The sink is asked first, so names it does not want never enter the set. insert reports
      // false for a name already there, which is the repeat to drop.
      if (sink_.keeps_attribute(list[i].name) && names.insert(list[i].name).second) {
        list[kept++] = list[i];
      }
    }
  }
  list.resize(kept);
  tag.attributes = list;
  tag.kind = is_end ? TokenKind::EndTag : TokenKind::StartTag;

  pos_ = static_cast<std::size_t>(p - input_.data());
  last_len_ = 0;
  last_was_cr_ = false;
  // Set before the tag goes out, since the sink's answer may put another text state in its place;
  // done the other way round, that answer would be lost.
  state_ = State::Data;
  emit_tag_view(tag);
  return true;
}

// Sends a tag that quick_tag read in place. A sink that takes views gets it without copying; for
// the others it is copied into tag_, which is then cleared so that no attribute or self-closing
// mark reaches the next tag.
void Tokenizer::emit_tag_view(TagView& view) {
  flush_text();
  // Runs of one element (a head of metas) leave the name as it is.
  if (view.kind == TokenKind::StartTag && last_start_tag_ != view.name) {
    // Copied because the view ends with this tag, while appropriate_end_tag needs the name much
    // later. End tags leave it alone.
    last_start_tag_.assign(view.name);
  }
  if (sink_.tags_as_views()) {
    apply(sink_.process_tag(view));
    return;
  }
  tag_.kind = view.kind;
  tag_.name.assign(view.name);
  tag_.attributes.resize(view.attributes.size());
  for (std::size_t i = 0; i < view.attributes.size(); ++i) {
    tag_.attributes[i].name.assign(view.attributes[i].name);
    tag_.attributes[i].value.assign(view.attributes[i].value);
  }
  tag_.self_closing = view.self_closing;
  emit(tag_);
  new_tag();
}

// Copies the view into a Token that owns its strings and passes it to process_token, whose answer
// is returned unchanged.
Switch TokenSink::process_tag(const TagView& tag) {
  Token t;
  t.kind = tag.kind;
  t.name = std::string(tag.name);
  for (const auto& a : tag.attributes) {
    t.attributes.push_back({std::string(a.name), std::string(a.value)});
  }
  t.self_closing = tag.self_closing;
  return process_token(t);
}

// Returns the first attribute of that name, or null when there is none; an attribute without a
// value gives a pointer to an empty string. The pointer leads into the tag and lasts no longer
// than its attribute list.
const std::string* Tokenizer::attribute(const Token& tag, std::string_view name) {
  for (const auto& a : tag.attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

// Takes the next piece, cut at whatever byte. Once finish has been called, further pieces are
// ignored.
void Tokenizer::feed(std::string_view piece) {
  if (ended_) return;
  if (pos_ == input_.size()) {
    // Nothing is left over: the piece is read where it lies, and only what stays unread is kept.
    input_ = piece;
    pos_ = 0;
    run();
    // The piece belongs to the caller, so its unread tail is copied before returning. For "a &am"
    // the tail is "am", as the name may go on; a next piece "p;" is then appended and "amp;" is
    // read as one name.
    buffer_.assign(input_.substr(pos_));
    input_ = buffer_;
    pos_ = 0;
    return;
  }
  // Keep the buffer to what is not consumed yet.
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    // Waiting until half of the buffer is read keeps many small pieces from shifting the rest each
    // time: a move costs about as much as was consumed, at most.
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(piece);
  // append may move the buffer to new storage, so the view has to be taken again before run reads
  // through it.
  input_ = buffer_;
  run();
}

// ended_ has to be set first: it makes peek answer kEof instead of kMore, so whatever was waiting
// for more input now gets decided. A second call does nothing.
void Tokenizer::finish() {
  if (ended_) return;
  ended_ = true;
  run();
}

// Decodes the character at pos_ and leaves its length in last_len_ for consume. It may be called
// again for the same character. The one thing it steps over by itself is the LF of a CR LF pair.
std::int32_t Tokenizer::peek() {
  // The flag stays set while no byte is there, so a CR ending one piece and an LF starting the
  // next still make a single newline.
  if (skip_lf_ && pos_ < input_.size()) {
    if (input_[pos_] == '\n') ++pos_;
    skip_lf_ = false;
  }
  last_was_cr_ = false;
  if (pos_ >= input_.size()) return ended_ ? kEof : kMore;
  const auto b0 = static_cast<unsigned char>(input_[pos_]);
  if (b0 < 0x80) {
    last_len_ = 1;
    if (b0 == '\r') {
      last_was_cr_ = true;
      return '\n';
    }
    return b0;
  }
  std::size_t need = 0;
  // The range of the second byte alone depends on the first: 0xE0 and 0xF0 raise the lower bound
  // against overlong forms, 0xED lowers the upper one against surrogates, and 0xF4 lowers it to
  // end at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    last_len_ = 1;
    return kReplacement;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos_ + i >= input_.size()) {
      // A sequence cut off by the end of a piece is left unread until the rest comes. At the true
      // end of input its bytes together become one U+FFFD.
      if (!ended_) return kMore;
      last_len_ = i;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(input_[pos_ + i]);
    if (b < lo || b > hi) {
      // The bytes that fitted so far become one U+FFFD and the offending byte is read anew: in E2
      // 82 41 the length is 2, and the "A" survives as the next character.
      last_len_ = i;
      return kReplacement;
    }
    lo = 0x80;
    hi = 0xBF;
    // Six bits are added per byte. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  last_len_ = need;
  return static_cast<std::int32_t>(cp);
}

// Steps over the character of the last peek. The length is zeroed, so a second call without a peek
// between moves nothing.
void Tokenizer::consume() {
  if (last_was_cr_) skip_lf_ = true;
  pos_ += last_len_;
  last_len_ = 0;
  last_was_cr_ = false;
}

// Returns false while the bytes so far fit the word but end before it does; the caller then waits.
// Otherwise `matched` tells the result. A match steps over the word, a mismatch leaves pos_ alone
// so that the caller can try another word. Against "doctype", "do" waits and "dx" is refused at
// once.
bool Tokenizer::lookahead(std::string_view word, bool case_insensitive, bool& matched) {
  (void)peek();
  const std::size_t have = std::min(word.size(), input_.size() - pos_);
  for (std::size_t i = 0; i < have; ++i) {
    std::int32_t c = static_cast<unsigned char>(input_[pos_ + i]);
    if (case_insensitive) c = lower(c);
    if (c != lower(static_cast<unsigned char>(word[i])) && (case_insensitive || c != word[i])) {
      matched = false;
      return true;
    }
  }
  if (have < word.size()) {
    // At the true end of input a half-written word is a mismatch, not something to wait for.
    if (!ended_) return false;
    matched = false;
    return true;
  }
  matched = true;
  pos_ += word.size();
  last_len_ = 0;
  last_was_cr_ = false;
  return true;
}

void Tokenizer::append(std::string& out, std::int32_t c) {
  unicode::append_utf8(out, static_cast<char32_t>(c));
}

void Tokenizer::emit_char(std::int32_t c) { append(text_, c); }

void Tokenizer::emit_text(std::string_view text) { text_.append(text); }

// One character token is kept and its text swapped in and out, so that both buffers stay.
void Tokenizer::flush_text() {
  if (text_.empty()) return;
  text_token_.kind = TokenKind::Character;
  // The token borrows the text for the call. Afterwards whatever the sink left in data is swapped
  // back and cleared, so nothing of it shows up in later text.
  text_token_.data.swap(text_);
  emit(text_token_);
  text_.swap(text_token_.data);
  text_.clear();
}

void Tokenizer::emit(Token& token) { apply(sink_.process_token(token)); }

// Continue keeps the state the caller has set; the other answers overwrite it. When a sink answers
// a start tag with RcData, the Data state set before the emit is replaced and the element's
// content is read as RCDATA.
void Tokenizer::apply(Switch next) {
  switch (next) {
    case Switch::Continue:
      break;
    case Switch::RcData:
      state_ = State::RcData;
      break;
    case Switch::RawText:
      state_ = State::RawText;
      break;
    case Switch::ScriptData:
      state_ = State::ScriptData;
      break;
    case Switch::PlainText:
      state_ = State::PlainText;
      break;
  }
}

// The states do not mark the end of an attribute. It is committed when the next one starts or when
// the tag is emitted, so `<a b c>` commits b here and c in emit_current_tag.
void Tokenizer::start_attribute() {
  commit_attribute();
  attr_.name.clear();
  attr_.value.clear();
  in_attr_ = true;
}

// The flag is cleared first, which makes a repeated call harmless and lets a tag without
// attributes pass straight through.
void Tokenizer::commit_attribute() {
  if (!in_attr_) return;
  in_attr_ = false;
  if (!sink_.keeps_attribute(attr_.name)) {
    attr_.name.clear();
    attr_.value.clear();
    return;
  }
  // The first of a name is kept.
  if (tag_.attributes.size() < kFewAttributes) {
    for (const auto& a : tag_.attributes) {
      if (a.name == attr_.name) return;
    }
  } else {
    // An empty set means that it has not been filled for this tag. The ninth attribute fills it
    // with the names kept so far; from then on one lookup per attribute replaces the comparing of
    // pairs.
    if (tag_names_.empty()) {
      for (const auto& a : tag_.attributes) tag_names_.insert(a.name);
    }
    if (!tag_names_.insert(attr_.name).second) return;
  }
  // A moved-from string has no promised content, hence the clearing after the move.
  tag_.attributes.push_back(std::move(attr_));
  attr_.name.clear();
  attr_.value.clear();
}

// Commits the last attribute, then sends the waiting text, then the tag. The callers have consumed
// the ">" and set state_ to Data before, so the sink's answer has the last word on the state.
void Tokenizer::emit_current_tag() {
  commit_attribute();
  flush_text();
  if (tag_is_end_) {
    tag_.kind = TokenKind::EndTag;
  } else {
    tag_.kind = TokenKind::StartTag;
    last_start_tag_ = tag_.name;
  }
  if (sink_.tags_as_views()) {
    views_.clear();
    // The views point into tag_, so new_tag must not run until the sink has returned.
    for (const auto& a : tag_.attributes) views_.push_back({a.name, a.value});
    const TagView view{tag_.kind, tag_.name, views_, tag_.self_closing};
    apply(sink_.process_tag(view));
  } else {
    emit(tag_);
  }
  new_tag();
}

// Clears the tag in place: its buffers are kept for the next one.
void Tokenizer::new_tag() {
  tag_.name.clear();
  tag_.attributes.clear();
  // Has to be empty for the next tag, as commit_attribute takes names in it for names of the
  // current one.
  if (!tag_names_.empty()) tag_names_.clear();
  tag_.self_closing = false;
}

// The comment is moved out and comment_ made fresh before the sink runs, so the next comment
// starts empty whatever the sink does with the token.
void Tokenizer::emit_comment() {
  flush_text();
  comment_.kind = TokenKind::Comment;
  Token t = std::move(comment_);
  comment_ = Token{};
  emit(t);
}

void Tokenizer::emit_doctype() {
  flush_text();
  doctype_.kind = TokenKind::Doctype;
  Token t = std::move(doctype_);
  doctype_ = Token{};
  emit(t);
}

// Sends the remaining text and the last token. A tag still being read is dropped, since the states
// call this without emitting it; comments and doctypes are emitted by their states beforehand. The
// sink's answer is ignored, as no text is left to read in another state.
void Tokenizer::end_of_file() {
  flush_text();
  Token t;
  t.kind = TokenKind::EndOfFile;
  eof_emitted_ = true;
  (void)sink_.process_token(t);
}

// Inside RCDATA, raw text and script, just the end tag of the element that was opened last counts:
// in `<title>a</b></title>` the "</b>" stays text. Both names are already in lower case. Before
// the first start tag nothing matches.
bool Tokenizer::appropriate_end_tag() const {
  return !last_start_tag_.empty() && tag_.name == last_start_tag_;
}

// return_state_ holds the state in which the "&" was met, so it tells whether the reference
// belongs to a value or to text.
bool Tokenizer::in_attribute() const {
  return return_state_ == State::AttributeValueDouble ||
         return_state_ == State::AttributeValueSingle ||
         return_state_ == State::AttributeValueUnquoted;
}

void Tokenizer::ref_text(std::string_view text) {
  if (in_attribute()) {
    attr_.value.append(text);
  } else {
    text_.append(text);
  }
}

// temp_ holds the source of a reference being read. When it turns out to be none, the characters
// go out as written.
void Tokenizer::flush_temp() {
  ref_text(temp_);
  temp_.clear();
}

// Returns false when more input is needed to decide.
bool Tokenizer::named_reference() {
  (void)peek();
  // Gathers the letters and digits after the "&", with a closing ";" if there is one, but no more
  // than the longest known name has.
  std::size_t n = 0;
  bool closed = false;
  while (pos_ + n < input_.size() && n < entities::kLongestName) {
    const auto c = static_cast<unsigned char>(input_[pos_ + n]);
    if (is_alnum(c)) {
      ++n;
      continue;
    }
    if (c == ';') {
      ++n;
      closed = true;
    }
    break;
  }
  // A name that touches the end of the buffer might still grow, as "am" into "amp;". Nothing has
  // been consumed, so the next call starts over from the same place.
  if (!closed && n < entities::kLongestName && pos_ + n >= input_.size() && !ended_) return false;
  const std::string_view run(input_.data() + pos_, n);
  const entities::NamedReference* found = nullptr;
  // Tries the longest prefix first. For "&ampx;" the candidates "ampx;" and "ampx" fail and "amp"
  // is found, which gives "&" followed by the plain text "x;".
  for (std::size_t len = n; len > 0 && !found; --len) {
    found = entities::find_named(run.substr(0, len));
  }
  if (!found) {
    // No prefix is a name: the "&" goes out as text, and the unread letters are copied by the
    // ambiguous ampersand state.
    flush_temp();
    state_ = State::AmbiguousAmpersand;
    return true;
  }
  const std::size_t len = found->name.size();
  const bool semicolon = found->name.back() == ';';
  // In a value, a name without ";" before "=" or a letter or digit is no reference. This keeps
  // query strings whole: in `?a=1&copy=2` the "&copy" stays as written, while in text it would
  // become the sign.
  if (in_attribute() && !semicolon && pos_ + len < input_.size()) {
    const auto next = static_cast<unsigned char>(input_[pos_ + len]);
    if (next == '=' || is_alnum(next)) {
      temp_.append(run.substr(0, len));
      pos_ += len;
      flush_temp();
      state_ = return_state_;
      return true;
    }
  }
  pos_ += len;
  temp_.clear();
  ref_text(found->value);
  state_ = return_state_;
  return true;
}

void Tokenizer::numeric_reference_end() {
  temp_.clear();
  std::string out;
  // char_ref_code_ may be 0 or the cap 0x110000 here; turning such codes into something that can
  // be written is left to entities::numeric_reference.
  unicode::append_utf8(out, entities::numeric_reference(char_ref_code_));
  ref_text(out);
  state_ = return_state_;
}

// Reads until a state needs bytes that are not there yet, or until the end of file has been
// emitted. Its whole position is kept in members, so the next call goes on in the middle of a tag,
// name or reference.
void Tokenizer::run() {
  if (eof_emitted_) return;
  for (;;) {
    // Handled before peek because it needs no further character: "&#65;" at the end of a piece
    // gives its "A" right away instead of waiting for the next piece.
    if (state_ == State::NumericReferenceEnd) {
      numeric_reference_end();
      continue;
    }
    if (state_ == State::NamedCharacterReference) {
      if (!named_reference()) break;
      continue;
    }
    if (state_ == State::MarkupDeclarationOpen) {
      bool m = false;
      // The three openers differ in their first character, so at most one of them can be left
      // waiting. "<!-" waits here; with an "x" after it, it becomes a bogus comment holding "-x".
      if (!lookahead("--", false, m)) break;
      if (m) {
        comment_ = Token{};
        state_ = State::CommentStart;
        continue;
      }
      if (!lookahead("doctype", true, m)) break;
      if (m) {
        state_ = State::Doctype;
        continue;
      }
      if (!lookahead("[CDATA[", false, m)) break;
      comment_ = Token{};
      if (m) comment_.data = "[CDATA[";  // outside foreign content: a bogus comment
      state_ = State::BogusComment;
      continue;
    }
    const std::int32_t c = peek();
    if (c == kMore) break;
    const bool eof = c == kEof;
    // Comes after peek, so a pending LF is already gone and pos_ is exactly at the "<". When it
    // fails, the data state consumes the "<", so a given "<" gets one attempt; a tag split over
    // two pieces is finished by the states.
    if (c == '<' && state_ == State::Data && quick_tag()) continue;
    // Runs of plain bytes go through in one step.
    if (c > 0 && c < 0x80) {
      // c is '\n' for a CR too, but the tables look at the byte itself and stop at it, so a CR is
      // left to the switch.
      bool taken = false;
      switch (state_) {
        case State::Data:
        case State::RcData:
          taken = take_run(&kDataRun, text_);
          break;
        case State::RawText:
        case State::ScriptData:
          taken = take_run(&kRawRun, text_);
          break;
        case State::AttributeValueDouble:
          taken = take_run(&kDoubleRun, attr_.value);
          break;
        case State::AttributeValueSingle:
          taken = take_run(&kSingleRun, attr_.value);
          break;
        case State::Comment:
          taken = take_run(&kCommentRun, comment_.data);
          break;
        case State::TagName:
          taken = take_run(&kTagNameRun, tag_.name);
          break;
        case State::AttributeName:
          taken = take_run(&kAttributeNameRun, attr_.name);
          break;
        default:
          break;
      }
      if (taken) continue;
    }
    // kEof is not consumed, so a state may pass it on like another unread character until one is
    // reached that ends the input.
    switch (state_) {
      case State::Data:
        if (c == '&') {
          return_state_ = State::Data;
          state_ = State::CharacterReference;
        } else if (c == '<') {
          state_ = State::TagOpen;
        } else if (eof) {
          end_of_file();
          return;
        } else {
          // A NUL is handed on unchanged here, unlike in the other text states, which replace it.
          emit_char(c);
        }
        consume();
        break;
      case State::RcData:
        if (c == '&') {
          return_state_ = State::RcData;
          state_ = State::CharacterReference;
        } else if (c == '<') {
          state_ = State::RcDataLessThan;
        } else if (eof) {
          end_of_file();
          return;
        } else {
          emit_char(c == 0 ? kReplacement : c);
        }
        consume();
        break;
      case State::RawText:
      case State::ScriptData:
      case State::PlainText:
        // PLAINTEXT has no way out except the end of input: "<" is ordinary text there.
        if (c == '<' && state_ != State::PlainText) {
          state_ = state_ == State::RawText ? State::RawTextLessThan : State::ScriptLessThan;
        } else if (eof) {
          end_of_file();
          return;
        } else {
          emit_char(c == 0 ? kReplacement : c);
        }
        consume();
        break;
      case State::TagOpen:
        if (c == '!') {
          state_ = State::MarkupDeclarationOpen;
          consume();
        } else if (c == '/') {
          state_ = State::EndTagOpen;
          consume();
        } else if (is_alpha(c)) {
          new_tag();
          tag_is_end_ = false;
          // The letter stays unread, so the tag name state takes it as the first of the name and
          // lowers it like the rest.
          state_ = State::TagName;
        } else if (c == '?') {
          comment_ = Token{};
          state_ = State::BogusComment;
        } else if (eof) {
          emit_char('<');
          end_of_file();
          return;
        } else {
          // The "<" consumed earlier goes out as text and the current character is read again as
          // data, so in "<<b>" the second "<" can still open a tag.
          emit_char('<');
          state_ = State::Data;
        }
        break;
      case State::EndTagOpen:
        if (is_alpha(c)) {
          new_tag();
          tag_is_end_ = true;
          state_ = State::TagName;
        } else if (c == '>') {
          // "</>" vanishes without a token.
          state_ = State::Data;
          consume();
        } else if (eof) {
          emit_text("</");
          end_of_file();
          return;
        } else {
          comment_ = Token{};
          state_ = State::BogusComment;
        }
        break;
      case State::TagName:
        if (is_space(c)) {
          state_ = State::BeforeAttributeName;
        } else if (c == '/') {
          state_ = State::SelfClosingStartTag;
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_current_tag();
          break;
        } else if (eof) {
          end_of_file();
          return;
        } else {
          append(tag_.name, c == 0 ? kReplacement : lower(c));
        }
        consume();
        break;
      case State::RcDataLessThan:
      case State::RawTextLessThan:
      case State::ScriptEscapedLessThan: {
        // The three states share one shape: they hold back a "<" that may start an end tag. If it
        // does not, the "<" is emitted and reading returns to the text state it came from.
        const State text = state_ == State::RcDataLessThan    ? State::RcData
                           : state_ == State::RawTextLessThan ? State::RawText
                                                              : State::ScriptEscaped;
        if (c == '/') {
          temp_.clear();
          state_ = state_ == State::RcDataLessThan    ? State::RcDataEndTagOpen
                   : state_ == State::RawTextLessThan ? State::RawTextEndTagOpen
                                                      : State::ScriptEscapedEndTagOpen;
          consume();
        } else if (text == State::ScriptEscaped && is_alpha(c)) {
          temp_.clear();
          // "<" and a letter inside an escaped script may be the start of a nested "<script". The
          // letter is left unread for the next state, which emits it and collects the word.
          emit_char('<');
          state_ = State::ScriptDoubleEscapeStart;
        } else {
          emit_char('<');
          state_ = text;
        }
        break;
      }
      case State::RcDataEndTagOpen:
      case State::RawTextEndTagOpen:
      case State::ScriptEndTagOpen:
      case State::ScriptEscapedEndTagOpen:
        if (is_alpha(c)) {
          new_tag();
          tag_is_end_ = true;
          state_ = static_cast<State>(static_cast<int>(state_) + 1);  // the end tag name state
        } else {
          emit_text("</");
          state_ = state_ == State::RcDataEndTagOpen    ? State::RcData
                   : state_ == State::RawTextEndTagOpen ? State::RawText
                   : state_ == State::ScriptEndTagOpen  ? State::ScriptData
                                                        : State::ScriptEscaped;
        }
        break;
      case State::RcDataEndTagName:
      case State::RawTextEndTagName:
      case State::ScriptEndTagName:
      case State::ScriptEscapedEndTagName: {
        if (is_space(c) && appropriate_end_tag()) {
          state_ = State::BeforeAttributeName;
          consume();
        } else if (c == '/' && appropriate_end_tag()) {
          state_ = State::SelfClosingStartTag;
          consume();
        } else if (c == '>' && appropriate_end_tag()) {
          state_ = State::Data;
          consume();
          emit_current_tag();
        } else if (is_alpha(c)) {
          // tag_.name gets the lowered letter for the comparison with the start tag, temp_ the
          // letter as written, in case it all has to go out as text.
          append(tag_.name, lower(c));
          append(temp_, c);
          consume();
        } else {
          // Not the awaited end tag, so everything held back is put into the text. In a title,
          // "</B>" gives "</" and "B" here, and the ">" is read again by the text state.
          emit_text("</");
          emit_text(temp_);
          temp_.clear();
          new_tag();
          state_ = state_ == State::RcDataEndTagName    ? State::RcData
                   : state_ == State::RawTextEndTagName ? State::RawText
                   : state_ == State::ScriptEndTagName  ? State::ScriptData
                                                        : State::ScriptEscaped;
        }
        break;
      }
      case State::ScriptLessThan:
        if (c == '/') {
          temp_.clear();
          state_ = State::ScriptEndTagOpen;
          consume();
        } else if (c == '!') {
          state_ = State::ScriptEscapeStart;
          // "<!" is script text whatever follows. The two dashes after it lead to the escaped
          // state and are emitted as well, so the script's source reaches the sink complete.
          emit_text("<!");
          consume();
        } else {
          emit_char('<');
          state_ = State::ScriptData;
        }
        break;
      case State::ScriptEscapeStart:
      case State::ScriptEscapeStartDash:
        if (c == '-') {
          state_ = state_ == State::ScriptEscapeStart ? State::ScriptEscapeStartDash
                                                      : State::ScriptEscapedDashDash;
          emit_char('-');
          consume();
        } else {
          state_ = State::ScriptData;
        }
        break;
      case State::ScriptEscaped:
      case State::ScriptEscapedDash:
      case State::ScriptEscapedDashDash:
      case State::ScriptDoubleEscaped:
      case State::ScriptDoubleEscapedDash:
      case State::ScriptDoubleEscapedDashDash: {
        // Six states are handled together: escaped and double escaped, each with none, one or at
        // least two dashes just read.
        const bool dbl = state_ == State::ScriptDoubleEscaped ||
                         state_ == State::ScriptDoubleEscapedDash ||
                         state_ == State::ScriptDoubleEscapedDashDash;
        const State base = dbl ? State::ScriptDoubleEscaped : State::ScriptEscaped;
        const State dash = dbl ? State::ScriptDoubleEscapedDash : State::ScriptEscapedDash;
        const State dashdash =
            dbl ? State::ScriptDoubleEscapedDashDash : State::ScriptEscapedDashDash;
        if (eof) {
          end_of_file();
          return;
        }
        if (c == '-') {
          // A third dash and those after it keep the dash-dash state, so "--->" ends the escape
          // just as "-->" does.
          state_ = state_ == base ? dash : dashdash;
          emit_char('-');
        } else if (c == '<') {
          if (dbl) {
            state_ = State::ScriptDoubleEscapedLessThan;
            // In double escaped text no end tag can start, so the "<" goes out at once. In the
            // escaped state it is held back until the next character shows whether an end tag
            // begins.
            emit_char('<');
          } else {
            state_ = State::ScriptEscapedLessThan;
          }
        } else if (c == '>' && state_ == dashdash) {
          state_ = State::ScriptData;
          emit_char('>');
        } else {
          state_ = base;
          emit_char(c == 0 ? kReplacement : c);
        }
        consume();
        break;
      }
      case State::ScriptDoubleEscapeStart:
      case State::ScriptDoubleEscapeEnd: {
        const bool start = state_ == State::ScriptDoubleEscapeStart;
        if (is_space(c) || c == '/' || c == '>') {
          // "script" moves one level in or out; another word changes nothing. In
          // "<!--<script></script>--></script>" the first "</script>" only leaves the double
          // escape, "-->" ends the escape, and the second "</script>" closes the element.
          const bool script = temp_ == "script";
          state_ = start ? (script ? State::ScriptDoubleEscaped : State::ScriptEscaped)
                         : (script ? State::ScriptEscaped : State::ScriptDoubleEscaped);
          emit_char(c);
          consume();
        } else if (is_alpha(c)) {
          // Lowered for the comparison with "script"; the text itself keeps its case.
          append(temp_, lower(c));
          emit_char(c);
          consume();
        } else {
          state_ = start ? State::ScriptEscaped : State::ScriptDoubleEscaped;
        }
        break;
      }
      case State::ScriptDoubleEscapedLessThan:
        if (c == '/') {
          temp_.clear();
          state_ = State::ScriptDoubleEscapeEnd;
          emit_char('/');
          consume();
        } else {
          state_ = State::ScriptDoubleEscaped;
        }
        break;
      case State::BeforeAttributeName:
        if (is_space(c)) {
          consume();
        } else if (c == '/' || c == '>' || eof) {
          state_ = State::AfterAttributeName;
        } else if (c == '=') {
          start_attribute();
          // A "=" where a name should start becomes part of it: `<a =b>` has one attribute named
          // "=b" with an empty value.
          attr_.name = "=";
          state_ = State::AttributeName;
          consume();
        } else {
          start_attribute();
          state_ = State::AttributeName;
        }
        break;
      case State::AttributeName:
        if (is_space(c) || c == '/' || c == '>' || eof) {
          state_ = State::AfterAttributeName;
        } else if (c == '=') {
          state_ = State::BeforeAttributeValue;
          consume();
        } else {
          append(attr_.name, c == 0 ? kReplacement : lower(c));
          consume();
        }
        break;
      case State::AfterAttributeName:
        if (is_space(c)) {
          consume();
        } else if (c == '/') {
          state_ = State::SelfClosingStartTag;
          consume();
        } else if (c == '=') {
          state_ = State::BeforeAttributeValue;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_current_tag();
        } else if (eof) {
          end_of_file();
          return;
        } else {
          start_attribute();
          state_ = State::AttributeName;
        }
        break;
      case State::BeforeAttributeValue:
        if (is_space(c)) {
          consume();
        } else if (c == '"') {
          state_ = State::AttributeValueDouble;
          consume();
        } else if (c == '\'') {
          state_ = State::AttributeValueSingle;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_current_tag();
        } else {
          // Also taken for kEof, which stays unread and ends the input in the unquoted state.
          state_ = State::AttributeValueUnquoted;
        }
        break;
      case State::AttributeValueDouble:
      case State::AttributeValueSingle:
        if (c == (state_ == State::AttributeValueDouble ? '"' : '\'')) {
          state_ = State::AfterAttributeValueQuoted;
        } else if (c == '&') {
          // Must be saved before state_ is overwritten: it is both the way back and what
          // in_attribute looks at to send the decoded text into the value.
          return_state_ = state_;
          state_ = State::CharacterReference;
        } else if (eof) {
          end_of_file();
          return;
        } else {
          append(attr_.value, c == 0 ? kReplacement : c);
        }
        consume();
        break;
      case State::AttributeValueUnquoted:
        if (is_space(c)) {
          state_ = State::BeforeAttributeName;
          consume();
        } else if (c == '&') {
          return_state_ = state_;
          state_ = State::CharacterReference;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_current_tag();
        } else if (eof) {
          end_of_file();
          return;
        } else {
          append(attr_.value, c == 0 ? kReplacement : c);
          consume();
        }
        break;
      case State::AfterAttributeValueQuoted:
        if (is_space(c)) {
          state_ = State::BeforeAttributeName;
          consume();
        } else if (c == '/') {
          state_ = State::SelfClosingStartTag;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_current_tag();
        } else if (eof) {
          end_of_file();
          return;
        } else {
          state_ = State::BeforeAttributeName;
        }
        break;
      case State::SelfClosingStartTag:
        if (c == '>') {
          tag_.self_closing = true;
          state_ = State::Data;
          consume();
          emit_current_tag();
        } else if (eof) {
          end_of_file();
          return;
        } else {
          // The "/" is dropped and the character read again, so `<a/b>` has an attribute "b" and
          // is not self-closing.
          state_ = State::BeforeAttributeName;
        }
        break;
      case State::BogusComment:
        if (c == '>') {
          state_ = State::Data;
          consume();
          emit_comment();
        } else if (eof) {
          // Unlike a tag, a comment cut off by the end of input is still emitted with what it has.
          emit_comment();
          end_of_file();
          return;
        } else {
          append(comment_.data, c == 0 ? kReplacement : c);
          consume();
        }
        break;
      case State::CommentStart:
        if (c == '-') {
          state_ = State::CommentStartDash;
          consume();
        } else if (c == '>') {
          // "<!-->" is a whole, empty comment; the next state does the same for "<!--->".
          state_ = State::Data;
          consume();
          emit_comment();
        } else {
          state_ = State::Comment;
        }
        break;
      case State::CommentStartDash:
        if (c == '-') {
          state_ = State::CommentEnd;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_comment();
        } else if (eof) {
          emit_comment();
          end_of_file();
          return;
        } else {
          comment_.data.push_back('-');
          state_ = State::Comment;
        }
        break;
      case State::Comment:
        if (c == '<') {
          // The "<" is comment data in any case. The states after it watch for a nested "<!--",
          // whose dashes can also be the start of the comment's end: "<!--a<!-->" closes there
          // with the data "a<!".
          comment_.data.push_back('<');
          state_ = State::CommentLessThan;
        } else if (c == '-') {
          state_ = State::CommentEndDash;
        } else if (eof) {
          emit_comment();
          end_of_file();
          return;
        } else {
          append(comment_.data, c == 0 ? kReplacement : c);
        }
        consume();
        break;
      case State::CommentLessThan:
        if (c == '!') {
          comment_.data.push_back('!');
          state_ = State::CommentLessThanBang;
          consume();
        } else if (c == '<') {
          comment_.data.push_back('<');
          consume();
        } else {
          state_ = State::Comment;
        }
        break;
      case State::CommentLessThanBang:
        if (c == '-') {
          state_ = State::CommentLessThanBangDash;
          consume();
        } else {
          state_ = State::Comment;
        }
        break;
      case State::CommentLessThanBangDash:
        if (c == '-') {
          state_ = State::CommentLessThanBangDashDash;
          consume();
        } else {
          // One dash is pending and not yet in the data. The end-dash state puts it there when it
          // reads this character.
          state_ = State::CommentEndDash;
        }
        break;
      case State::CommentLessThanBangDashDash:
        state_ = State::CommentEnd;
        break;
      case State::CommentEndDash:
        if (c == '-') {
          state_ = State::CommentEnd;
          consume();
        } else if (eof) {
          emit_comment();
          end_of_file();
          return;
        } else {
          comment_.data.push_back('-');
          state_ = State::Comment;
        }
        break;
      case State::CommentEnd:
        if (c == '>') {
          state_ = State::Data;
          consume();
          emit_comment();
        } else if (c == '!') {
          state_ = State::CommentEndBang;
          consume();
        } else if (c == '-') {
          // With three dashes the first is data and the last two stay pending, so "<!--a--->"
          // holds "a-".
          comment_.data.push_back('-');
          consume();
        } else if (eof) {
          emit_comment();
          end_of_file();
          return;
        } else {
          comment_.data.append("--");
          state_ = State::Comment;
        }
        break;
      case State::CommentEndBang:
        if (c == '-') {
          // The "--!" was no end and becomes data; the dash just read is kept pending as the
          // possible first of a new "-->".
          comment_.data.append("--!");
          state_ = State::CommentEndDash;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_comment();
        } else if (eof) {
          emit_comment();
          end_of_file();
          return;
        } else {
          comment_.data.append("--!");
          state_ = State::Comment;
        }
        break;
      case State::Doctype:
        // Runs once per doctype, as each way through this state leaves it.
        doctype_ = Token{};
        if (is_space(c)) {
          state_ = State::BeforeDoctypeName;
          consume();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          // A missing blank is tolerated: "<!doctypehtml>" gives the name "html".
          state_ = State::BeforeDoctypeName;
        }
        break;
      case State::BeforeDoctypeName:
        if (is_space(c)) {
          consume();
        } else if (c == '>') {
          doctype_.force_quirks = true;
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          doctype_.has_name = true;
          append(doctype_.name, c == 0 ? kReplacement : lower(c));
          state_ = State::DoctypeName;
          consume();
        }
        break;
      case State::DoctypeName:
        if (is_space(c)) {
          state_ = State::AfterDoctypeName;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          append(doctype_.name, c == 0 ? kReplacement : lower(c));
          consume();
        }
        break;
      case State::AfterDoctypeName: {
        if (is_space(c)) {
          consume();
          break;
        }
        if (c == '>') {
          state_ = State::Data;
          consume();
          emit_doctype();
          break;
        }
        if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        }
        bool m = false;
        // A break would leave just the switch and loop on the same character, hence the goto out
        // of the loop. The state and pos_ stay, so the keyword is compared from its start when
        // more has come.
        if (!lookahead("public", true, m)) goto need_more;
        if (m) {
          state_ = State::AfterDoctypePublicKeyword;
          break;
        }
        if (!lookahead("system", true, m)) goto need_more;
        if (m) {
          state_ = State::AfterDoctypeSystemKeyword;
          break;
        }
        doctype_.force_quirks = true;
        state_ = State::BogusDoctype;
        break;
      }
      case State::AfterDoctypePublicKeyword:
      case State::BeforeDoctypePublicId:
      case State::AfterDoctypeSystemKeyword:
      case State::BeforeDoctypeSystemId: {
        const bool is_public =
            state_ == State::AfterDoctypePublicKeyword || state_ == State::BeforeDoctypePublicId;
        const bool keyword = state_ == State::AfterDoctypePublicKeyword ||
                             state_ == State::AfterDoctypeSystemKeyword;
        if (is_space(c)) {
          if (keyword) {
            state_ = is_public ? State::BeforeDoctypePublicId : State::BeforeDoctypeSystemId;
          }
          consume();
        } else if (c == '"' || c == '\'') {
          (is_public ? doctype_.public_id : doctype_.system_id) = std::string();
          // The id was just set to an empty string, so `PUBLIC ""` differs from a doctype without
          // an id.
          state_ = is_public
                       ? (c == '"' ? State::DoctypePublicIdDouble : State::DoctypePublicIdSingle)
                       : (c == '"' ? State::DoctypeSystemIdDouble : State::DoctypeSystemIdSingle);
          consume();
        } else if (c == '>') {
          doctype_.force_quirks = true;
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          doctype_.force_quirks = true;
          state_ = State::BogusDoctype;
        }
        break;
      }
      case State::DoctypePublicIdDouble:
      case State::DoctypePublicIdSingle:
      case State::DoctypeSystemIdDouble:
      case State::DoctypeSystemIdSingle: {
        const bool is_public =
            state_ == State::DoctypePublicIdDouble || state_ == State::DoctypePublicIdSingle;
        const char quote =
            state_ == State::DoctypePublicIdDouble || state_ == State::DoctypeSystemIdDouble ? '"'
                                                                                             : '\'';
        // The id holds a value here, because the states for its content are entered through an
        // opening quote, where it is set.
        std::string& id = *(is_public ? doctype_.public_id : doctype_.system_id);
        if (c == quote) {
          state_ = is_public ? State::AfterDoctypePublicId : State::AfterDoctypeSystemId;
          consume();
        } else if (c == '>') {
          // A ">" ends the doctype even inside the quotes, so a forgotten quote cannot swallow the
          // page. What was read of the id is kept.
          doctype_.force_quirks = true;
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          append(id, c == 0 ? kReplacement : c);
          consume();
        }
        break;
      }
      case State::AfterDoctypePublicId:
      case State::BetweenDoctypePublicAndSystem:
        if (is_space(c)) {
          state_ = State::BetweenDoctypePublicAndSystem;
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (c == '"' || c == '\'') {
          doctype_.system_id = std::string();
          state_ = c == '"' ? State::DoctypeSystemIdDouble : State::DoctypeSystemIdSingle;
          consume();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          doctype_.force_quirks = true;
          state_ = State::BogusDoctype;
        }
        break;
      case State::AfterDoctypeSystemId:
        if (is_space(c)) {
          consume();
        } else if (c == '>') {
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (eof) {
          doctype_.force_quirks = true;
          emit_doctype();
          end_of_file();
          return;
        } else {
          // Extra text after the system id does not force quirks, in contrast to the other ways
          // into the bogus state.
          state_ = State::BogusDoctype;
        }
        break;
      case State::BogusDoctype:
        if (c == '>') {
          state_ = State::Data;
          consume();
          emit_doctype();
        } else if (eof) {
          emit_doctype();
          end_of_file();
          return;
        } else {
          consume();
        }
        break;
      case State::CharacterReference:
        // The "&" is already consumed, so temp_ is where it survives in case no reference follows.
        temp_ = "&";
        if (is_alnum(c)) {
          state_ = State::NamedCharacterReference;
        } else if (c == '#') {
          temp_.push_back('#');
          state_ = State::NumericCharacterReference;
          consume();
        } else {
          flush_temp();
          state_ = return_state_;
        }
        break;
      case State::AmbiguousAmpersand:
        if (is_alnum(c)) {
          std::string one(1, static_cast<char>(c));
          ref_text(one);
          consume();
        } else {
          state_ = return_state_;
        }
        break;
      case State::NumericCharacterReference:
        // Cleared here because the digits of the last reference are still in it.
        char_ref_code_ = 0;
        if (c == 'x' || c == 'X') {
          temp_.push_back(static_cast<char>(c));
          state_ = State::HexReferenceStart;
          consume();
        } else {
          state_ = State::DecimalReferenceStart;
        }
        break;
      case State::HexReferenceStart:
      case State::DecimalReferenceStart:
        if (state_ == State::HexReferenceStart ? is_hex(c) : is_digit(c)) {
          state_ =
              state_ == State::HexReferenceStart ? State::HexReference : State::DecimalReference;
        } else {
          // No digit came, so "&#" or "&#x" goes out as written, with the x in its own case, and
          // the current character is read again.
          flush_temp();
          state_ = return_state_;
        }
        break;
      case State::HexReference:
      case State::DecimalReference: {
        const bool hex = state_ == State::HexReference;
        if (hex ? is_hex(c) : is_digit(c)) {
          // The cap in the next step also keeps the arithmetic within 32 bits: 0x110000 * 16 + 15
          // is 0x110000F. For "&#x1F600;" the code grows 0x1, 0x1F, 0x1F6, 0x1F60, 0x1F600.
          const std::uint32_t digit = is_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                                  : static_cast<std::uint32_t>(lower(c) - 'a' + 10);
          // Anything past the last code point reads as too large; stop growing there.
          char_ref_code_ =
              std::min<std::uint32_t>(char_ref_code_ * (hex ? 16 : 10) + digit, 0x110000);
          consume();
        } else {
          // The ";" belongs to the reference when it is there; another character ends the number
          // too and stays unread.
          if (c == ';') consume();
          state_ = State::NumericReferenceEnd;
        }
        break;
      }
      case State::NamedCharacterReference:
      case State::MarkupDeclarationOpen:
      case State::NumericReferenceEnd:
        break;  // handled before the switch
    }
    continue;
  need_more:
    break;
  }
  // Text read so far is sent at the end of a piece rather than held, so one stretch of text can
  // reach the sink as several character tokens.
  flush_text();
}

}  // namespace marvek::content::html

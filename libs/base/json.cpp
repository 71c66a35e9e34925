/*
 * Parses JSON text into ordered values, prints them back, edits them in place and words the
 * refusals used by the record codecs. A parse runs through `run_parse`: a `CountingIterator` feeds
 * characters to nlohmann's parser, which calls back into `Builder`, and `Builder` hangs each value
 * into the innermost open container. The iterator and the builder share one cursor, so an event
 * can be placed in the text by looking at how far reading has gone. Offsets in the `Located` tree
 * become a line and column when `Reader` reports a problem against a `Document`. Printing checks
 * numbers first, because nlohmann would write a non-finite one as null.
 */
#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "base/utf8.hpp"

namespace marvek::json {

namespace {

// Hands nlohmann's lexer the text one character at a time and leaves in `*cursor` how far it
// has read, which is how SAX events learn where they are.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // `cursor` points into the `Builder`, and copies of the iterator share it, so the builder must
  // stay at one address for as long as the parser runs.
  CountingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *cursor_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.p_ == b.p_;
  }

 private:
  const char* p_ = nullptr;
  const char** cursor_ = nullptr;
};

JsonPosition position_in(std::string_view text, std::size_t offset) {
  // nlohmann counts the end of input as a character read, so its error position can be one past
  // the text. Without the clamp the column would be one too large.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  JsonPosition position;
  position.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t newline = before.rfind('\n');
  position.column = newline == std::string_view::npos ? offset : offset - newline - 1;
  return position;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Builds the value (and, when asked, the places) from nlohmann's SAX events.
class Builder {
 public:
  Builder(std::string_view text, bool locate)
      : text_(text), locate_(locate), cursor_(text.data()) {}

  const char** cursor() { return &cursor_; }

  // The second argument of `place` says whether the lexer had to read past the value to find its
  // end, which happens for numbers but not for literals or strings.
  bool null() { return place(Value(nullptr), false); }
  bool boolean(bool v) { return place(Value(v), false); }
  bool number_integer(std::int64_t v) { return place(Value(v), true); }
  bool number_unsigned(std::uint64_t v) { return place(Value(v), true); }
  bool number_float(double v, const std::string&) { return place(Value(v), true); }
  bool string(std::string& v) { return place(Value(std::move(v)), false); }
  bool binary(Value::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A key is held in the frame until its value arrives, and `put` then files both. The event comes
  // before the colon is read, so the cursor still stands just past the closing quote.
  bool key(std::string& key) {
    Frame& frame = stack_.back();
    frame.key = std::move(key);
    frame.key_end = consumed();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = JsonError(syntax_message(ex), position_in(text_, position));
    return false;
  }

  // Stops the parse with a problem found here.
  bool refuse(std::string message) {
    // Returning false from an event makes nlohmann stop without calling `parse_error`, so the
    // message stored here is the one `run_parse` returns.
    error_ = JsonError(std::move(message), position_in(text_, consumed()));
    return false;
  }

  Value root;
  Located root_located;
  std::optional<JsonError> error_;

 private:
  struct Frame {
    // Points into the parent container's storage, as `located` does. Both stay valid because a
    // container grows only while its frame is on top of the stack, so the parent cannot reallocate
    // before this frame is popped.
    Value* value;
    Located* located;
    std::string key;
    std::size_t key_end = 0;
    // Objects: key to place, once the object is too large for a linear search.
    std::unordered_map<std::string, std::size_t> index;
    // Objects being located: place to the entry of the key's latest occurrence.
    std::vector<std::size_t> latest;
  };
  static constexpr std::size_t kLinearSearch = 16;

  std::size_t consumed() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

  // A number's lexer reads one character past it, unless the text ended there.
  std::size_t number_end() const {
    std::size_t end = consumed();
    // A JSON number ends in a digit, so a last read character that is not one must be the
    // lookahead. In "12," the cursor is 3 and the end becomes 2; in "12" the text ended, the
    // cursor is 2 and stays.
    if (end > 0 && !(text_[end - 1] >= '0' && text_[end - 1] <= '9')) --end;
    return end;
  }

  // Returns the key's place in the object, or `object.size()` when it is absent. Up to 16 keys are
  // compared one by one; the first lookup with 17 or more fills `frame.index`, and from then on
  // `put` must add new keys to it. Objects do not shrink during a parse, so the index is never
  // left behind once in use.
  static std::size_t find_key(Frame& frame, const Object& object, const std::string& key) {
    if (object.size() <= kLinearSearch) {
      for (std::size_t i = 0; i < object.size(); ++i) {
        if (object.begin()[static_cast<std::ptrdiff_t>(i)].first == key) return i;
      }
      return object.size();
    }
    if (frame.index.empty()) {
      for (std::size_t i = 0; i < object.size(); ++i) {
        frame.index.emplace(object.begin()[static_cast<std::ptrdiff_t>(i)].first, i);
      }
    }
    auto it = frame.index.find(key);
    return it == frame.index.end() ? object.size() : it->second;
  }

  // Puts a new value into the open container (or at the root) and returns it with its place.
  std::pair<Value*, Located*> put(Value value, std::size_t begin, std::size_t end) {
    if (stack_.empty()) {
      // A scalar root is complete at once, while a container root is complete when `close` empties
      // the stack. `syntax_message` uses the flag to tell trailing characters from a missing
      // value.
      root_done_ = !value.is_structured();
      root = std::move(value);
      root_located.begin = begin;
      root_located.end = end;
      return {&root, &root_located};
    }
    Frame& frame = stack_.back();
    if (frame.value->is_array()) {
      auto& array = frame.value->get_ref<Array&>();
      array.push_back(std::move(value));
      Located* at = nullptr;
      if (locate_) {
        at = &frame.located->elements.emplace_back();
        at->begin = begin;
        at->end = end;
      }
      return {&array.back(), at};
    }
    auto& object = frame.value->get_ref<Object&>();
    const std::size_t index = find_key(frame, object, frame.key);
    Value* slot;
    if (index == object.size()) {
      // An empty index means it has not been built yet, and `find_key` will later fill it from the
      // object itself. The key has to be copied here before the next statement moves it away.
      if (!frame.index.empty()) frame.index.emplace(frame.key, index);
      append(object, std::move(frame.key), std::move(value));
      slot = &object.back().second;
      // The entry is added further down, so the current size is the number it will get. `latest`
      // thereby stays parallel to the object's keys, not to the occurrences.
      if (locate_) frame.latest.push_back(frame.located->entries.size());
    } else {
      // A repeated key keeps its first place and takes the new value; the record reader still
      // sees the earlier value through its entry.
      slot = &object.begin()[static_cast<std::ptrdiff_t>(index)].second;
      // After the swap `value` holds the replaced one. For {"a":1,"b":2,"a":3} the object becomes
      // a=3, b=2; entry 0 keeps the 1 as `shadowed`, entry 2 is added with index 0, and
      // `latest[0]` goes from 0 to 2.
      std::swap(*slot, value);
      if (locate_) {
        // This reference must be finished with before `emplace_back` below, which may reallocate
        // the entries.
        auto& earlier = frame.located->entries[frame.latest[index]];
        earlier.shadowed = std::make_unique<Value>(std::move(value));
        frame.latest[index] = frame.located->entries.size();
      }
    }
    Located* at = nullptr;
    if (locate_) {
      auto& entry = frame.located->entries.emplace_back();
      entry.key_end = frame.key_end;
      entry.index = index;
      entry.value.begin = begin;
      entry.value.end = end;
      at = &entry.value;
    }
    return {slot, at};
  }

  bool place(Value value, bool number) {
    // A scalar gets the same offset for begin and end, that of its last character, as its start is
    // not tracked.
    const std::size_t end = number ? number_end() : consumed();
    put(std::move(value), end, end);
    return true;
  }

  bool open(Value container) {
    // The test comes before the push, so the 128th nested container is accepted and the 129th
    // refused, before anything is stored for it.
    if (stack_.size() >= kMaxDepth) return refuse("recursion limit exceeded");
    const std::size_t begin = consumed();
    // `put` files the container in the frame on top, so it must run before the new frame is
    // pushed, or the container would be put into itself. The end is provisional until `close` sets
    // it.
    auto [value, at] = put(std::move(container), begin, begin);
    stack_.push_back(Frame{value, at, {}, 0, {}, {}});
    return true;
  }

  bool close() {
    Frame& frame = stack_.back();
    // The cursor is right even after a number: in "[1]" the bracket was already read as the
    // lookahead for the 1, so the end is 3.
    if (frame.located != nullptr) frame.located->end = consumed();
    stack_.pop_back();
    root_done_ = stack_.empty();
    return true;
  }

  // Translates nlohmann's message by searching it for known fragments, so it depends on that
  // library's wording. The order matters: lexical problems are tested before the "while parsing
  // ..." contexts, because one message can hold both. A bad escape inside a key also mentions the
  // object key, and must come out as "invalid escape", not "key must be a string".
  std::string syntax_message(const nlohmann::detail::exception& ex) const {
    const std::string_view what = ex.what();
    // This is nlohmann's id for a number too large for a double, such as 1e999.
    if (ex.id == 406) return "number out of range";
    if (contains(what, "missing closing quote")) return "EOF while parsing a string";
    if (contains(what, "unexpected end of input")) {
      if (stack_.empty()) return "EOF while parsing a value";
      // The innermost open container decides the wording: "[1," ends in a list, and "[1, {" in an
      // object.
      return stack_.back().value->is_object() ? "EOF while parsing an object"
                                              : "EOF while parsing a list";
    }
    if (stack_.empty() && root_done_) return "trailing characters";
    if (contains(what, "control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (contains(what, "ill-formed UTF-8")) return "invalid unicode code point";
    if (contains(what, "surrogate")) return "lone leading surrogate in hex escape";
    if (contains(what, "'\\u'") || contains(what, "after backslash")) return "invalid escape";
    if (contains(what, "invalid number")) return "invalid number";
    if (contains(what, "while parsing object key")) {
      // An empty object is closed without looking for a key, so a `}` met where a key is due
      // follows a comma, as in {"a":1,}.
      return contains(what, "unexpected '}'") ? "trailing comma" : "key must be a string";
    }
    if (contains(what, "while parsing object separator")) return "expected `:`";
    if (contains(what, "while parsing array")) return "expected `,` or `]`";
    if (contains(what, "while parsing object -")) return "expected `,` or `}`";
    // Looks at the array built so far: in "[1,]" it already holds the 1, so the bracket follows a
    // comma.
    if (contains(what, "unexpected ']'") && !stack_.empty() && stack_.back().value->is_array() &&
        !stack_.back().value->empty()) {
      return "trailing comma";
    }
    return "expected value";
  }

  std::string_view text_;
  bool locate_;
  bool root_done_ = false;
  const char* cursor_;
  std::vector<Frame> stack_;
};

// Runs one parse for both public entry points. `Out` selects what is handed back, and `locate`
// whether places are recorded; a `Document` needs both, as its record reader relies on the entries
// and elements.
template <class Out>
Result<Out, JsonError> run_parse(std::string_view text, bool locate) {
  Builder builder(text, locate);
  // nlohmann's lexer would skip a byte-order mark; a JSON text has none.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return fail(JsonError("expected value", JsonPosition{1, 1}));
  }
  CountingIterator first(text.data(), builder.cursor());
  CountingIterator last(text.data() + text.size(), builder.cursor());
  bool ok = false;
  try {
    // The last two arguments ask for strict reading, which refuses text after the value, and for
    // comments to be refused.
    ok = Value::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(JsonError(std::string("the JSON reader failed: ") + e.what()));
  }
  if (!ok) {
    // An event can return false without storing an error, as `binary` does, hence the general
    // message below.
    if (builder.error_) return fail(std::move(*builder.error_));
    return fail(JsonError("expected value"));
  }
  // The lexer takes a NUL byte for the end of the input: one before the value's end already
  // failed, so one found now follows the value, and text after it was never read.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    // Adding 1 turns the index of the NUL into an offset just past it, the form `position_in`
    // expects. For a NUL at index 1 on the first line the column is 2.
    return fail(JsonError("trailing characters", position_in(text, at + 1)));
  }
  if constexpr (std::is_same_v<Out, Value>) {
    // The root is a member of a local, which a plain return would copy, so the move is spelled
    // out.
    return std::move(builder.root);
  } else {
    Document document;
    document.value = std::move(builder.root);
    // The located tree refers to object keys by index rather than by pointer, so it still fits
    // after both trees have moved.
    document.located = std::move(builder.root_located);
    document.line_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') document.line_starts.push_back(i + 1);
    }
    return document;
  }
}

// Searches depth first and stops at the first infinity or NaN. Other scalars pass, and so do empty
// containers.
bool all_finite(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Value::value_t::array:
      for (const auto& item : value.get_ref<const Array&>()) {
        if (!all_finite(item)) return false;
      }
      return true;
    case Value::value_t::object:
      for (const auto& [key, item] : value.get_ref<const Object&>()) {
        if (!all_finite(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Finishes an "unknown ..." message. With no names `none` is used as it is, giving "unknown field
// `x`, there are no fields"; three or more names become a comma-separated list.
std::string one_of(std::span<const std::string_view> names, std::string_view none) {
  switch (names.size()) {
    case 0:
      return std::string(none);
    case 1:
      return fmt::format("expected `{}`", names[0]);
    case 2:
      return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    default: {
      std::string text = "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) text += ", ";
        fmt::format_to(std::back_inserter(text), "`{}`", names[i]);
      }
      return text;
    }
  }
}

// A text shown in double quotes, with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
    // below. Going through `unsigned char` leaves UTF-8 sequences unescaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // Keeps a whole float apart from an integer in messages: 2.0 is formatted as "2" and becomes
  // "2.0". An exponent is left alone, and the `n` in the set does the same for "inf" and "nan".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

JsonPosition Document::position(std::size_t offset) const {
  // As position_in: the line holding the character before the offset, and how many bytes of
  // that line lie before the offset.
  const auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const auto line = static_cast<std::size_t>(it - line_starts.begin());
  return JsonPosition{line, offset - line_starts[line - 1]};
}

Result<Value, JsonError> parse(std::string_view text) { return run_parse<Value>(text, false); }

Result<Document, JsonError> parse_document(std::string_view text) {
  return run_parse<Document>(text, true);
}

Result<std::string, JsonError> print(const Value& value, Style style) {
  // Has to come before `dump`, which reports no error for such numbers.
  if (!all_finite(value)) {
    return fail(JsonError("a number that is not finite cannot be written as JSON"));
  }
  try {
    // An indent of -1 is nlohmann's compact form. The strict handler throws on invalid UTF-8,
    // which the catch below turns into a refusal; non-ASCII text is otherwise written unescaped.
    return value.dump(style == Style::Indented ? 2 : -1, ' ', false,
                      Value::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return fail(JsonError("a text that is not valid UTF-8 cannot be written as JSON"));
  }
}

void merge(Value& target, const Value& overlay) {
  // Does nothing unless both sides are objects; the recursive call below has already made sure of
  // that.
  if (!target.is_object() || !overlay.is_object()) return;
  auto& object = target.get_ref<Object&>();
  for (const auto& [key, value] : overlay.get_ref<const Object&>()) {
    auto it = object.find(key);
    if (it == object.end()) {
      append(object, key, value);
    } else if (it->second.is_object() && value.is_object()) {
      // With {"a":{"x":1}} as target and {"a":{"y":2}} as overlay, the result is
      // {"a":{"x":1,"y":2}}.
      merge(it->second, value);
    } else {
      // A null in the overlay is stored like any other value; it does not remove the key.
      it->second = value;
    }
  }
}

void set_path(Value& object, std::span<const std::string> path, std::optional<Value> value) {
  if (path.empty() || !object.is_object()) return;
  Value* current = &object;
  // Stops before the last key, so `current` ends at the object that holds it. The check inside the
  // loop guarantees that `get_ref` meets an object on the next round.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    auto& map = current->get_ref<Object&>();
    auto it = map.find(path[i]);
    if (it == map.end() || !it->second.is_object()) return;
    current = &it->second;
  }
  auto& map = current->get_ref<Object&>();
  auto it = map.find(path.back());
  // Tests the optional, not the JSON value: a held null is stored as null, and an empty optional
  // goes on to the removal below.
  if (value) {
    if (it == map.end()) {
      append(map, path.back(), std::move(*value));
    } else {
      it->second = std::move(*value);
    }
    return;
  }
  if (it == map.end()) return;
  // The last entry moves into the removed one's place. The keys are const, so the entry is
  // rebuilt in place rather than assigned.
  auto& entries = static_cast<Object::Container&>(map);
  const auto place = it - map.begin();
  // Removing `b` from a, b, c, d gives a, d, c. When the key is itself the last entry there is
  // nothing to move, and it is simply popped.
  if (static_cast<std::size_t>(place) + 1 != entries.size()) {
    using Entry = Object::value_type;
    // The last entry is taken out before the pop destroys it, and the slot's old entry is
    // destroyed before a new one is built in its memory.
    Entry last(std::move(entries.back()));
    entries.pop_back();
    Entry* slot = &entries[static_cast<std::size_t>(place)];
    slot->~Entry();
    new (slot) Entry(std::move(last));
  } else {
    entries.pop_back();
  }
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return "integer `" + detail::integer_text(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + detail::integer_text(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + quote_text(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    // Takes nlohmann's binary and discarded kinds, which `parse` does not produce.
    default:
      return "unit";
  }
}

JsonError Reader::error(std::string text, std::optional<std::size_t> offset) const {
  // A read through `from_value` has no document, so its errors carry text alone. An empty offset
  // has the same effect when the document is there.
  if (document_ == nullptr || !offset) return JsonError(std::move(text));
  return JsonError(std::move(text), document_->position(*offset));
}

std::optional<std::size_t> Reader::value_offset(Node node) {
  if (node.at == nullptr) return std::nullopt;
  return node.value->is_structured() ? node.at->begin : node.at->end;
}

std::optional<std::size_t> Reader::end_offset(Node node) {
  if (node.at == nullptr) return std::nullopt;
  return node.at->end;
}

JsonError Reader::invalid_type(Node node, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(*node.value), expected),
               value_offset(node));
}

JsonError Reader::invalid_value(Node node, std::string_view unexpected,
                                std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", unexpected, expected),
               value_offset(node));
}

JsonError Reader::invalid_length(Node node, std::size_t length, std::string_view expected) const {
  return error(fmt::format("invalid length {}, expected {}", length, expected), end_offset(node));
}

// Takes an offset instead of a node because the problem lies at the key, whose place is kept in
// the entry and not in the value's `Located`.
JsonError Reader::unknown_field(std::string_view key, std::span<const std::string_view> expected,
                                std::optional<std::size_t> offset) const {
  return error(fmt::format("unknown field `{}`, {}", key, one_of(expected, "there are no fields")),
               offset);
}

JsonError Reader::unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                                  std::optional<std::size_t> offset) const {
  return error(
      fmt::format("unknown variant `{}`, {}", name, one_of(expected, "there are no variants")),
      offset);
}

JsonError Reader::duplicate_field(std::string_view key, std::optional<std::size_t> offset) const {
  return error(fmt::format("duplicate field `{}`", key), offset);
}

JsonError Reader::missing_field(std::string_view key, Node record) const {
  return error(fmt::format("missing field `{}`", key), end_offset(record));
}

namespace detail {

float to_float(double value) noexcept {
  // Halfway between the largest float and the next power of two: from here on, rounding to
  // nearest gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // A JSON 1e39 is a finite double but lies beyond this limit, so a float field reads it as
  // infinity without a refusal. A value between the largest float and the limit falls through to
  // the cast and rounds down to the largest float.
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::string integer_text(std::int64_t value) { return fmt::format("{}", value); }
// A separate overload keeps values above the signed 64-bit range from being printed as negative.
std::string integer_text(std::uint64_t value) { return fmt::format("{}", value); }

std::string convert_case(std::string_view camel, Case style) {
  const char separator = style == Case::Kebab ? '-' : '_';
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    const char c = camel[i];
    if (c >= 'A' && c <= 'Z') {
      // Each capital starts a word, except at the front: `FooBar` becomes "foo_bar" or "foo-bar",
      // and a run of capitals is split letter by letter, so `IOError` becomes "i_o_error". Digits
      // and other characters pass unchanged.
      if (i != 0) out += separator;
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_elements_text(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

// Swaps the words and keeps the position, so a field with its own refusal text still points to the
// exact place inside the field where reading failed.
JsonError replace_text(JsonError error, std::string_view text) {
  return JsonError(std::string(text), error.position());
}

}  // namespace detail

}  // namespace marvek::json

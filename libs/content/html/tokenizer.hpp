#pragma once

// An HTML5 tokenizer that follows the tokenization chapter of the HTML Standard: every state,
// character references from the full named table, attribute names lower-cased and later
// duplicates dropped. Input comes in pieces of UTF-8 (broken bytes read as U+FFFD); the tokenizer
// runs over what it has after each piece and stops where it needs more text to decide. The sink
// sees every token and may switch the tokenizer into one of the text states, which is what tree
// construction would do after "title", "style", "script" or "plaintext".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace marvek::content::html {

struct Attribute {
  std::string name;
  std::string value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

enum class TokenKind : std::uint8_t { Doctype, StartTag, EndTag, Comment, Character, EndOfFile };

struct Token {
  TokenKind kind = TokenKind::Character;
  std::string name;  // tag or doctype name (lower case)
  std::vector<Attribute> attributes;
  bool self_closing = false;
  std::string data;  // characters or comment text
  // Doctype only.
  bool has_name = false;
  std::optional<std::string> public_id;
  std::optional<std::string> system_id;
  bool force_quirks = false;
};

// What the tokenizer does after a token.
enum class Switch : std::uint8_t { Continue, RcData, RawText, ScriptData, PlainText };

// A tag read in place: the views point into the tokenizer's input or its own buffers and hold
// only while the sink's call runs.
struct AttributeView {
  std::string_view name;
  std::string_view value;
};

struct TagView {
  TokenKind kind = TokenKind::StartTag;  // StartTag or EndTag
  std::string_view name;                 // lower case
  std::span<const AttributeView> attributes;
  bool self_closing = false;
};

class TokenSink {
 public:
  TokenSink() = default;
  virtual ~TokenSink() = default;
  virtual Switch process_token(const Token& token) = 0;
  // Tags go here instead of `process_token` when the sink was made with `tags_as_views`: a sink
  // that reads a few attributes of many tags is spared a copy of each.
  virtual Switch process_tag(const TagView& tag);
  // Whether tags keep attributes of this (lower-cased) name. A sink that reads a few names says
  // so, and the rest is dropped as it is read: one hostile tag can carry millions of names.
  virtual bool keeps_attribute(std::string_view /*name*/) const { return true; }

  bool tags_as_views() const { return tags_as_views_; }

 protected:
  explicit TokenSink(bool tags_as_views) : tags_as_views_(tags_as_views) {}

 private:
  bool tags_as_views_ = false;
};

class Tokenizer {
 public:
  explicit Tokenizer(TokenSink& sink) : sink_(sink) {}

  // Appends a piece of input and tokenizes as far as it can.
  void feed(std::string_view piece);
  // Signals the end of input: everything left is tokenized, then the end-of-file token.
  void finish();

  // The value of the first attribute of that name, if any.
  static const std::string* attribute(const Token& tag, std::string_view name);

  enum class State : std::uint8_t;

 private:
  void run();
  std::int32_t peek();
  void consume();
  bool lookahead(std::string_view word, bool case_insensitive, bool& matched);
  bool named_reference();
  void numeric_reference_end();
  void emit_char(std::int32_t c);
  void append(std::string& out, std::int32_t c);
  void emit_text(std::string_view text);
  void emit_current_tag();
  void new_tag();
  void emit_comment();
  void emit_doctype();
  void emit(Token& token);
  void apply(Switch next);
  void flush_text();
  void start_attribute();
  void commit_attribute();
  bool appropriate_end_tag() const;
  void flush_temp();
  void ref_text(std::string_view text);
  bool in_attribute() const;
  void end_of_file();
  std::size_t plain_run(const void* table) const;
  bool take_run(const void* table, std::string& out);
  bool quick_tag();
  void emit_tag_view(TagView& view);

  TokenSink& sink_;
  std::string buffer_;      // what a piece left unread
  std::string_view input_;  // the text being read: the buffer, or a piece while it is fed
  std::size_t pos_ = 0;
  std::size_t last_len_ = 0;
  bool skip_lf_ = false;
  bool last_was_cr_ = false;
  bool ended_ = false;
  bool eof_emitted_ = false;
  State state_{};
  State return_state_{};
  Token tag_;
  bool tag_is_end_ = false;
  std::vector<AttributeView> views_;  // the attributes of a tag read in place
  std::string lowered_;               // its names that had upper-case letters
  Token text_token_;
  Attribute attr_;
  bool in_attr_ = false;
  // The names of the tag being read once it has many: a repeated name is then found at once.
  std::unordered_set<std::string> tag_names_;
  Token comment_;
  Token doctype_;
  std::string text_;
  std::string temp_;
  std::string last_start_tag_;
  std::uint32_t char_ref_code_ = 0;
};

}  // namespace marvek::content::html

#pragma once

// The state of a text input, without painting: a UTF-8 buffer, a selection whose ends (anchor
// and head) stay on grapheme boundaries, and the input method's marked range. Offsets are byte
// offsets; the input method gets UTF-16 offsets through to_utf16 / from_utf16.
//
// Edits made for the user (typing, deleting, pasting, the input method) do nothing in a
// read-only model and return false; set_text is the program's and always applies. A
// single-line model turns every line break it is given into a space. A masked model shows one
// mask character per grapheme (display_text) and gives nothing to copy or cut.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/input_handler.hpp"

namespace marvek::ui {

// [start, end) in bytes of the text.
struct TextRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool empty() const { return start == end; }
  std::uint32_t size() const { return end - start; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct TextModelOptions {
  bool single_line = false;
  bool read_only = false;
  bool masked = false;
};

class TextModel {
 public:
  static constexpr std::string_view kMask = "\u2022";

  enum class Direction : std::uint8_t { Backward, Forward };
  enum class Unit : std::uint8_t {
    Character,     // one grapheme
    Word,          // to the previous word start, or the next word end
    Line,          // the line above or below, keeping the column
    LineBoundary,  // the start or end of the line
    Document,      // the start or end of the text
  };

  explicit TextModel(TextModelOptions options = {}) : options_(options) {}
  explicit TextModel(std::string_view text, TextModelOptions options = {});
  // A masked model holds a password: it wipes every buffer of its text before letting go of
  // it, on edits that outgrow the buffer, on assignment and on destruction.
  TextModel(const TextModel&) = default;
  TextModel(TextModel&& other) noexcept;
  TextModel& operator=(const TextModel& other);
  TextModel& operator=(TextModel&& other) noexcept;
  ~TextModel();

  const std::string& text() const { return text_; }
  const TextModelOptions& options() const { return options_; }
  // Switching single-line on turns the line breaks already there into spaces.
  void set_single_line(bool on);
  void set_read_only(bool on) { options_.read_only = on; }
  void set_masked(bool on) { options_.masked = on; }
  // Changes with every change of the text.
  std::uint64_t revision() const { return revision_; }

  // Replaces the whole text; the caret goes to its end and the marking ends. The undo history
  // starts again.
  void set_text(std::string_view text);

  // --- undo: back to the text and selection before the last step, or forward again; false
  // when there is none (and in a read-only model). A step is a run of typing up to a word's
  // end, a run of deleting at the caret, or any other edit (a paste, a cut, the input method's
  // composition); a caret move ends a run, and a new edit ends what could be redone. At most
  // kUndoSteps steps, holding kUndoBytes of text between them, are kept (always the last), and
  // a masked model keeps none.
  static constexpr std::size_t kUndoSteps = 100;
  static constexpr std::size_t kUndoBytes = std::size_t{8} << 20;
  bool undo();
  bool redo();

  // --- selection
  std::uint32_t anchor() const { return anchor_; }
  std::uint32_t head() const { return head_; }
  TextRange selection() const;
  bool selection_reversed() const { return head_ < anchor_; }
  bool has_selection() const { return anchor_ != head_; }
  std::string_view selected_text() const;
  // Both ends are clamped to the text and moved back to a grapheme boundary.
  void select(std::uint32_t anchor, std::uint32_t head);
  void move_to(std::uint32_t offset) { select(offset, offset); }
  void select_all() { select(0, size()); }
  // Moves the head by `unit`; without `extend` the selection collapses there (a character move
  // over a selection collapses it to its start or end).
  void move(Unit unit, Direction direction, bool extend);

  // --- edits for the user; false when nothing could change (read-only)
  // Replaces the marked range when there is one, else the selection.
  bool insert(std::string_view text);
  bool paste(std::string_view text) { return insert(text); }
  // The selection when there is one, else the grapheme before (or after) the caret.
  bool backspace();
  bool delete_forward();
  // The selection when there is one, else back to the previous word start / on to the next
  // word end. Next to a line break they take the line break alone.
  bool delete_to_previous_word_start();
  bool delete_to_next_word_end();
  // The selected text; nothing when the selection is empty or the model is masked.
  std::optional<std::string> copy() const;
  // As copy, and removes it; nothing in a read-only model.
  std::optional<std::string> cut();

  // Word starts and ends as the word moves and deletions use them: spaces are skipped, a word
  // (letters, digits and their connectors such as "_") moves as one, and so does a run of
  // punctuation; a line break is a stop of its own.
  std::uint32_t previous_word_start(std::uint32_t offset) const;
  std::uint32_t next_word_end(std::uint32_t offset) const;

  // --- masking: display offsets are bytes of display_text()
  std::string display_text() const;
  std::uint32_t to_display(std::uint32_t offset) const;
  std::uint32_t from_display(std::uint32_t display_offset) const;

  // --- UTF-16 for the input method. Offsets past the end clamp to it, and an offset inside a
  // character (a byte inside a UTF-8 sequence, a unit between two surrogates) moves back to
  // the character's start.
  std::uint32_t clamp(std::uint32_t offset) const;
  std::uint32_t to_utf16(std::uint32_t offset) const;
  std::uint32_t from_utf16(std::uint32_t utf16) const;
  Utf16Range to_utf16(TextRange range) const {
    return {to_utf16(range.start), to_utf16(range.end)};
  }
  TextRange from_utf16(Utf16Range range) const;

  // --- the input method's marked (preedit) range
  std::optional<TextRange> marked_range() const { return marked_; }
  // Puts preedit `text` over `range` (nothing: the marked range, else the selection) and marks
  // it; `selected` (relative to the new text, clamped to it) becomes the selection, else the
  // caret goes after the text.
  bool set_marked_text(std::optional<TextRange> range, std::string_view text,
                       std::optional<TextRange> selected);
  // Commits `text` over `range` (nothing: the marked range, else the selection); ends marking.
  bool commit_text(std::optional<TextRange> range, std::string_view text);
  // Keeps the preedit text as it stands.
  void unmark() { marked_.reset(); }

 private:
  std::uint32_t size() const { return static_cast<std::uint32_t>(text_.size()); }
  std::uint32_t snap(std::uint32_t offset) const;
  TextRange clamp_range(TextRange range) const;
  // Replaces `range` by `text` (line breaks already handled) and puts the caret after it.
  void replace(TextRange range, std::string_view text);
  // As replace, with `text` normalised first.
  void replace_normalised(TextRange range, std::string_view text);
  std::string normalise(std::string_view text) const;
  std::uint32_t line_move(std::uint32_t from, Direction direction);
  bool delete_range(TextRange range);

  struct Step {
    std::string text;
    std::uint32_t anchor = 0;
    std::uint32_t head = 0;
  };
  enum class EditKind : std::uint8_t { Other, Typing, Deleting };
  // Called before an edit of `range`: keeps the text as it stands as a step, unless the edit
  // goes on the run the last one began; `ran`, after it, notes its kind and where it left the
  // caret.
  void record(EditKind kind, TextRange range, std::string_view inserted = {});
  static EditKind kind_of(std::string_view text);
  void ran(EditKind kind) {
    last_kind_ = kind;
    last_end_ = head_;
  }
  bool step(std::vector<Step>& from, std::vector<Step>& to);
  // The end of each grapheme of a masked text, worked out once per revision.
  const std::vector<std::size_t>& mask_ends() const;

  std::string text_;
  std::uint32_t anchor_ = 0;
  std::uint32_t head_ = 0;
  std::optional<TextRange> marked_;
  std::optional<std::size_t> goal_column_;  // graphemes, kept over consecutive line moves
  TextModelOptions options_;
  std::uint64_t revision_ = 0;
  std::vector<Step> undo_;  // oldest first
  std::vector<Step> redo_;  // the next to redo last
  EditKind last_kind_ = EditKind::Other;
  std::optional<std::uint32_t> last_end_;  // the caret the last edit left, until it moves
  mutable std::vector<std::size_t> mask_ends_;
  mutable std::optional<std::uint64_t> mask_ends_revision_;
};

}  // namespace marvek::ui

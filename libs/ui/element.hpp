#pragma once

// Elements: what a view's render returns, rebuilt every frame in the frame arena. Every element
// goes through three steps: request_layout (it adds its layout node), prepaint (bounds are known:
// hit areas, scroll offsets, after-layout callbacks) and paint (display list, listeners).
//
// Element ids come in three forms: a name ("channel-row"), a name with a number
// (("entry-message", 3)) and a key formatted at run time ("menu-item:12:copy"). The ids of an
// element and of its ancestors form its id path, under which the window keeps the element's
// state from frame to frame.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/arena.hpp"
#include "ui/layout.hpp"
#include "ui/style.hpp"
#include "ui/text_system.hpp"

namespace marvek::ui {

class App;
class Window;

class ElementId {
 public:
  ElementId() = default;
  // A literal name: kept by reference, never copied.
  template <std::size_t N>
  ElementId(
      const char (&name)[N])  // NOLINT(google-explicit-constructor): ids are written as literals
      : name_(name, N - 1) {}
  ElementId(std::string_view name, std::uint64_t number)
      : name_(copy(name)), number_(number), numbered_(true) {}
  template <std::size_t N>
  ElementId(const char (&name)[N], std::uint64_t number)
      : name_(name, N - 1), number_(number), numbered_(true) {}

  // A name that is not a literal: copied into the frame.
  static ElementId named(std::string_view name) {
    ElementId id;
    id.name_ = copy(name);
    return id;
  }
  // A key formatted now, e.g. key("menu-item:{}:{}", request, item).
  template <class... Args>
  static ElementId key(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer buffer;
    fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
    return named(std::string_view(buffer.data(), buffer.size()));
  }

  std::string_view name() const { return name_; }
  std::optional<std::uint64_t> number() const {
    return numbered_ ? std::optional<std::uint64_t>(number_) : std::nullopt;
  }
  bool empty() const { return name_.empty() && !numbered_; }
  std::uint64_t hash() const;
  std::string text() const;  // "name" or "name#number", for diagnostics

  friend bool operator==(const ElementId& a, const ElementId& b) {
    return a.numbered_ == b.numbered_ && a.number_ == b.number_ && a.name_ == b.name_;
  }

 private:
  static std::string_view copy(std::string_view s) {
    return has_current_arena() ? current_arena().copy(s) : s;
  }
  std::string_view name_;
  std::uint64_t number_ = 0;
  bool numbered_ = false;
};

// An id kept beyond the frame (in element state keys).
struct OwnedElementId {
  std::string name;
  std::uint64_t number = 0;
  bool numbered = false;
  bool matches(const ElementId& id) const {
    return id.name() == name && id.number().has_value() == numbered &&
           (!numbered || *id.number() == number);
  }
};

// Elements live in the frame arena, which destroys each as its own type; the destructor is not
// virtual so that elements without resources cost nothing to drop.
class Element {
 public:
  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  virtual LayoutId request_layout(Window& window, App& app) = 0;
  virtual void prepaint(Window& window, App& app) = 0;
  virtual void paint(Window& window, App& app) = 0;
  // The first child, for walks over the tree; the others follow through next_sibling.
  virtual Element* first_child() const { return nullptr; }

  // Set by request_layout; prepaint and paint read the element's bounds through it.
  LayoutId layout_id = 0;
  // The sibling list of the parent.
  Element* next_sibling = nullptr;
  bool attached = false;

 protected:
  ~Element() = default;
};

// A handle to an element in the frame arena. Element builders (div(), text(), …) are handles
// too, so copying one is cheap; an element belongs to one parent only.
class AnyElement {
 public:
  AnyElement() = default;
  explicit AnyElement(Element* e) : element_(e) {}
  template <std::size_t N>
  AnyElement(const char (&text)[N]);  // NOLINT(google-explicit-constructor): literal text children
  AnyElement(std::string_view text);  // NOLINT(google-explicit-constructor): copied into the frame
  AnyElement(const std::string& text) : AnyElement(std::string_view(text)) {}  // NOLINT

  Element* get() const { return element_; }
  explicit operator bool() const { return element_ != nullptr; }

 private:
  Element* element_ = nullptr;
};

// The text with its line breaks as spaces, in the frame's arena: a row kept to one line shows a
// line break in a name from a server as a space.
std::string_view one_line(std::string_view text);

// Text, laid out with the text style it inherits. Laid out, measured and painted once each
// per frame, so it keeps only what those read of the style, in two cache lines.
class alignas(64) TextElement final : public Element {
 public:
  explicit TextElement(std::string_view text) : text_(text) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window& window, App& app) override;
  void paint(Window& window, App& app) override;
  std::string_view text() const { return text_; }

 private:
  static Size measure(void* self, const MeasureRequest& request);
  LineWrap wrap_mode() const {
    if (white_space_ == WhiteSpace::PreWrap) return LineWrap::Preformatted;
    return overflow_wrap_ == OverflowWrap::BreakWord ? LineWrap::BreakWords : LineWrap::Words;
  }
  bool intrinsic_done_ = false;
  bool single_line_ = true;
  // Of the inherited text style: wrapping, cutting and the line height.
  WhiteSpace white_space_ = WhiteSpace::Normal;
  TextOverflow text_overflow_ = TextOverflow::Clip;
  OverflowWrap overflow_wrap_ = OverflowWrap::Normal;
  Window* window_ = nullptr;
  std::string_view text_;
  FontSpec font_;  // from the inherited style, for every measurement
  float line_height_ = 0;
  float min_content_ = 0, max_content_ = 0;
  // The last wrap: layout asks for the same width several times.
  float wrapped_width_ = -1;
  std::size_t hard_lines_ = 0;
  std::size_t wrapped_lines_ = 0;
};

// A literal: kept by reference.
template <std::size_t N>
AnyElement text(const char (&s)[N]) {
  return AnyElement(current_arena().make<TextElement>(std::string_view(s, N - 1)));
}
// Any other text: copied into the frame.
inline AnyElement text(std::string_view s) {
  return AnyElement(current_arena().make<TextElement>(current_arena().copy(s)));
}
template <class... Args>
AnyElement text_fmt(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer buffer;
  fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
  return text(std::string_view(buffer.data(), buffer.size()));
}

template <std::size_t N>
AnyElement::AnyElement(const char (&s)[N]) : AnyElement(text(s)) {}
inline AnyElement::AnyElement(std::string_view s) : AnyElement(text(s)) {}

// Takes no room unless styled: the placeholder of an element that is not shown.
class EmptyElement final : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Window&, App&) override {}
  void paint(Window&, App&) override {}
  Style style;
};

inline AnyElement empty() { return AnyElement(current_arena().make<EmptyElement>()); }

}  // namespace marvek::ui

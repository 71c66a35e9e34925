#pragma once

// Large immutable values that travel by copy: a user's avatar and comment, a channel's
// description. A server can resend a record with a 12-byte message, and every event, queue and
// model table that takes a copy would otherwise copy the whole value again; these hold it once and
// share it between copies. Compared by content, like the value they hold.

#include <memory>
#include <optional>
#include <utility>

namespace marvek {

// An optional value shared by every copy.
template <class T>
class SharedOptional {
 public:
  SharedOptional() = default;
  SharedOptional(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
  SharedOptional(T value)                     // NOLINT(google-explicit-constructor)
      : value_(std::make_shared<const T>(std::move(value))) {}
  SharedOptional(std::optional<T> value) {  // NOLINT(google-explicit-constructor)
    if (value) value_ = std::make_shared<const T>(std::move(*value));
  }

  SharedOptional& operator=(T value) {
    value_ = std::make_shared<const T>(std::move(value));
    return *this;
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_.get(); }
  void reset() noexcept { value_.reset(); }

  friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
    if (a.value_ == b.value_) return true;
    return a.value_ && b.value_ && *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedOptional& a, std::nullopt_t) noexcept { return !a; }
  friend bool operator==(const SharedOptional& a, const T& b) { return a && *a == b; }
  friend bool operator==(const SharedOptional& a, const std::optional<T>& b) {
    return b ? a == *b : !a;
  }

 private:
  std::shared_ptr<const T> value_;
};

// A value shared by every copy; an empty one holds nothing.
template <class T>
class Shared {
 public:
  Shared() = default;
  Shared(T value)  // NOLINT(google-explicit-constructor)
      : value_(value.empty() ? nullptr : std::make_shared<const T>(std::move(value))) {}

  const T& get() const noexcept { return value_ ? *value_ : nothing(); }
  operator const T&() const noexcept { return get(); }  // NOLINT(google-explicit-constructor)
  const T* operator->() const noexcept { return &get(); }
  bool empty() const noexcept { return get().empty(); }
  auto size() const noexcept { return get().size(); }
  void clear() noexcept { value_.reset(); }

  friend bool operator==(const Shared& a, const Shared& b) {
    return a.value_ == b.value_ || a.get() == b.get();
  }
  friend bool operator==(const Shared& a, const T& b) { return a.get() == b; }

 private:
  static const T& nothing() noexcept {
    static const T kEmpty{};
    return kEmpty;
  }
  std::shared_ptr<const T> value_;
};

}  // namespace marvek

#pragma once

// Secret text shown to the user (a recovery key): wiped when it is dropped or replaced, copied
// only on purpose, never printed.

#include <string>
#include <string_view>
#include <utility>

#include "base/secret.hpp"

namespace marvek {

class SecretText {
 public:
  SecretText() = default;
  // Takes the text over; what the moved-from string still holds (a short text stays in its own
  // buffer) is wiped.
  explicit SecretText(std::string&& text) noexcept : text_(std::move(text)) { wipe(text); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

 private:
  static void wipe(std::string& text) noexcept {
    secure_wipe(text.data(), text.capacity());
    text.clear();
  }
  std::string text_;
};

}  // namespace marvek

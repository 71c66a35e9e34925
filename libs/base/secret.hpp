/*
 * Holds secret bytes in two owners, one sized at run time on the heap and one with its size fixed
 * in the type and stored inline. Both can be moved but not copied, so a duplicate comes from an
 * explicit clone(). Callers read and fill the bytes through spans, which own nothing and must not
 * be used once the object is gone.
 */
#pragma once

// Key material lives in these types: the bytes are wiped when the value is dropped or
// overwritten, copies are explicit, and nothing here ever prints the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace marvek {

void secure_wipe(void* data, std::size_t size) noexcept;

class SecretBytes {
 public:
  SecretBytes() = default;
  // Starts as `size` zero bytes, to be filled through mutable_view().
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // The vector hands over its buffer and is left empty, so no second copy stays behind to wipe.
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  SecretBytes clone() const { return SecretBytes(std::span<const std::uint8_t>(bytes_)); }

  std::span<const std::uint8_t> view() const noexcept { return bytes_; }
  std::span<std::uint8_t> mutable_view() noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

  // Never the bytes themselves.
  std::string debug() const;

  // Constant-time comparison of two secrets of any lengths.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept;

 private:
  void wipe() noexcept;
  std::vector<std::uint8_t> bytes_;
};

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  // An array has no buffer to hand over: moving it copies all N bytes, so without the wipe the
  // secret would exist twice.
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) {
    secure_wipe(other.bytes_.data(), N);
  }
  SecretArray& operator=(SecretArray&& other) noexcept {
    // Without this check a self-move would wipe the very bytes it should keep.
    if (this != &other) {
      bytes_ = other.bytes_;
      secure_wipe(other.bytes_.data(), N);
    }
    return *this;
  }
  ~SecretArray() { secure_wipe(bytes_.data(), N); }

  SecretArray clone() const { return SecretArray(std::span<const std::uint8_t, N>(bytes_)); }
  std::span<const std::uint8_t, N> view() const noexcept { return bytes_; }
  std::span<std::uint8_t, N> mutable_view() noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return N; }
  std::string debug() const { return "SecretArray(" + std::to_string(N) + " bytes, redacted)"; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace marvek

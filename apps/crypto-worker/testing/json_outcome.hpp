#pragma once

// What reading a JSON record gives, as text tables compare it.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace marvek::crypto_worker::testing {

// The message of a refused record without its position, or "ok".
template <class T>
std::string outcome(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (read) return "ok";
  std::string message = read.error().message();
  if (const auto at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
  return message;
}

}  // namespace marvek::crypto_worker::testing

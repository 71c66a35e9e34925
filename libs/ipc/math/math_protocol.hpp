#pragma once

// The math worker's protocol: one request frame per formula, one reply frame for each, in the
// same order. The field and variant order below is the format on both ends.

#include <cstdint>
#include <string>
#include <variant>

#include "ipc/framing.hpp"

namespace marvek::ipc::math {

struct MathRequest {
  std::string latex;  // without the surrounding dollar signs
  bool display = false;
  float size = 0;  // pixels per em
  friend bool operator==(const MathRequest&, const MathRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(MathRequest, (), (latex, display, size))

namespace reply {
struct Ok {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;  // pixels from the top row
  std::string alpha;           // base64 of width × height coverage bytes
  friend bool operator==(const Ok&, const Ok&) = default;
};
BOOST_DESCRIBE_STRUCT(Ok, (), (width, height, baseline, alpha))

struct Err {
  std::string message;
  friend bool operator==(const Err&, const Err&) = default;
};
BOOST_DESCRIBE_STRUCT(Err, (), (message))
}  // namespace reply

using MathReply = std::variant<reply::Ok, reply::Err>;

}  // namespace marvek::ipc::math

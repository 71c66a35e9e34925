#pragma once

// A counting wipe hook for the tests: while a `WipeLog` lives, every buffer wiped through
// `explicit_bzero` (which `SecretBytes`, `SecretArray` and `secure_wipe` use) is copied into it
// before it is zeroed, so a test can ask whether a known secret was wiped.

#include <cstddef>
#include <vector>

#include "base/bytes.hpp"

namespace marvek::identity::testing {

class WipeLog {
 public:
  WipeLog();
  ~WipeLog();
  WipeLog(const WipeLog&) = delete;
  WipeLog& operator=(const WipeLog&) = delete;

  std::size_t count() const;
  // Whether some wiped buffer held `secret` as a run of bytes.
  bool saw(ByteView secret) const;
  // Whether a wiped buffer held exactly `secret`: a buffer of its own, not a copy inside a larger
  // one.
  bool saw_whole(ByteView secret) const;
};

}  // namespace marvek::identity::testing

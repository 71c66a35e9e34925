/*
 * Trimming is delegated to the base Unicode helper; the result owns its characters.
 */
#include "session/text.hpp"

#include "base/unicode.hpp"

namespace marvek::session::text {

std::string trim_unicode(std::string_view text) {
  return std::string(unicode::trim_white_space(text));
}

}  // namespace marvek::session::text

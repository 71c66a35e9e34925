/*
 * Turns optional protocol fields into text to show or send. Absent input gives no text, a default
 * or a generic sentence, depending on the function. Size limits count bytes, and cuts fall on
 * character boundaries.
 */
#include "session/connection/server_texts.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/access.hpp"
#include "legacy-html/lib.hpp"

namespace marvek::session::connection {

std::optional<std::string> server_software_text(const proto::Version& version) {
  if (!version.release) return std::nullopt;
  const std::string text = *version.release + " " + version.os.value_or(std::string());
  // A missing os leaves a trailing space, which the trim removes. The cut comes after it, so a
  // text cut just behind a space keeps that space.
  return std::string(cut_at_char_boundary(unicode::trim_white_space(text), 256));
}

std::optional<std::string> server_version_text(const proto::Version& version) {
  if (version.version_v2) {
    const std::uint64_t v = *version.version_v2;
    return fmt::format("{}.{}.{}", v >> 48, (v >> 32) & 0xFFFF, (v >> 16) & 0xFFFF);
  }
  // Here each part has 8 bits: 0x010400 gives 1.4.0.
  if (version.version_v1) {
    const std::uint32_t v = *version.version_v1;
    return fmt::format("{}.{}.{}", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
  }
  return std::nullopt;
}

std::string permission_denied_text(const proto::PermissionDenied& denied) {
  if (denied.reason) return *denied.reason;
  std::optional<std::string_view> name;
  if (denied.name) name = *denied.name;
  // Presence is passed beside each value, so a missing type is not mistaken for type 0.
  return core::access::denial_text(
      denied.type.has_value(), static_cast<std::uint32_t>(denied.type.value_or(0)),
      denied.permission.has_value(), denied.permission.value_or(0), name);
}

std::string server_name_or_default(const std::optional<std::string>& name) {
  return name ? *name : std::string("Server");
}

std::optional<std::string> prepare_description(const std::optional<std::string>& text,
                                               bool allow_html) {
  if (!text) return std::nullopt;
  // Conversion can lengthen the text, as "a<b" becomes "a&lt;b", so the limit is applied to the
  // result.
  std::string out = allow_html ? legacy_html::to_html(*text) : *text;
  out.resize(cut_at_char_boundary(out, kMaxDescriptionBytes).size());
  return out;
}

}  // namespace marvek::session::connection

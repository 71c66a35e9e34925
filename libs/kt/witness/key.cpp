/*
 * Parses a configured witness key from text, checking size, shape, name, key type and key length
 * in turn, and last that the id in the text is the one derived from the name and key. A mistyped
 * name or key is therefore refused here instead of silently matching no signature line later.
 */
#include "kt/witness/key.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace marvek::kt::witness {

Result<WitnessKey, KtCodecError> parse_witness_key(std::string_view text) {
  if (text.size() > kMaxWitnessKeyText) return fail(KtCodecError::too_long(kMaxWitnessKeyText));
  text = unicode::trim_white_space(text);
  const std::size_t first = text.find('+');
  // Names cannot hold "+" but base64 can, so only the first two separate fields and later ones
  // stay in the key.
  const std::size_t second = first == std::string_view::npos ? first : text.find('+', first + 1);
  if (second == std::string_view::npos) return fail(KtCodecError::invalid_value("vkey"));
  const std::string_view name = text.substr(0, first);
  const std::string_view id = text.substr(first + 1, second - first - 1);
  if (!note::is_valid_name(name)) return fail(KtCodecError::invalid_value("vkey.name"));
  const Bytes key = MARVEK_TRY(note::decode_base64_canonical(text.substr(second + 1), "vkey.key"));
  if (key.empty()) return fail(KtCodecError::invalid_value("vkey.key"));
  // Checked before the length, so a key of another type is reported as such whatever its size.
  if (key[0] != note::kTypeMlDsa44) return fail(KtCodecError::invalid_value("vkey.type"));
  if (key.size() != 1 + kWitnessPublicKeySize) return fail(KtCodecError::invalid_value("vkey.key"));
  WitnessKey out;
  out.name = std::string(name);
  out.key.assign(key.begin() + 1, key.end());
  out.key_id = note::key_id(out.name, note::kTypeMlDsa44, out.key);
  // Lower-case hex is the one accepted spelling of the id.
  const std::string expected = fmt::format("{:02x}{:02x}{:02x}{:02x}", out.key_id[0], out.key_id[1],
                                           out.key_id[2], out.key_id[3]);
  if (id != expected) return fail(KtCodecError::invalid_value("vkey.id"));
  return out;
}

}  // namespace marvek::kt::witness

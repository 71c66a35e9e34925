/*
 * Splits a signed note into its text and signature lines, and holds the name, key id and base64
 * rules that witness keys and cosignatures also use. Parsing checks the size, encoding and control
 * characters of the whole input before it looks for structure, and it verifies no signatures.
 */
#include "kt/witness/note.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "crypto/sha2.hpp"
#include "ipc/base64.hpp"

namespace marvek::kt::witness::note {
namespace {

// Four bytes in all: the em dash takes three in UTF-8, then the space.
constexpr std::string_view kDash = "\u2014 ";

}  // namespace

bool is_valid_name(std::string_view text) {
  // UTF-8 validity is settled first, so the loop below walks whole characters.
  if (text.empty() || text.size() > kMaxName || !is_valid_utf8(text)) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode(text, pos);
    if (!d.valid || d.scalar == U'+' || unicode::is_control(d.scalar) ||
        unicode::is_white_space(d.scalar)) {
      return false;
    }
    pos += d.size;
  }
  return true;
}

KeyId key_id(std::string_view name, std::uint8_t type, ByteView public_key) {
  const std::uint8_t separator[2] = {0x0A, type};
  // The line feed cannot occur in a valid name, so it marks where the name ends in the hashed
  // bytes.
  const auto digest = crypto::sha256({as_bytes(name), ByteView(separator), public_key});
  return {digest[0], digest[1], digest[2], digest[3]};
}

Result<Bytes, KtCodecError> decode_base64_canonical(std::string_view text, std::string_view field) {
  // The decoder takes only the one text that its bytes encode to.
  auto bytes = ipc::base64::decode(text);
  if (!bytes) return fail(KtCodecError::invalid_value(field));
  return std::move(*bytes);
}

Result<NoteSignature, KtCodecError> parse_signature_line(std::string_view line) {
  if (!line.starts_with(kDash)) return fail(KtCodecError::invalid_value("note.signature"));
  const std::string_view rest = line.substr(kDash.size());
  // A valid name has no space, so the first one ends it.
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return fail(KtCodecError::invalid_value("note.signature"));
  const std::string_view name = rest.substr(0, space);
  if (!is_valid_name(name)) return fail(KtCodecError::invalid_value("note.signature.name"));
  const Bytes decoded =
      MARVEK_TRY(decode_base64_canonical(rest.substr(space + 1), "note.signature.base64"));
  // Exactly four bytes would be a key id with an empty signature.
  if (decoded.size() <= 4) return fail(KtCodecError::invalid_value("note.signature.length"));
  NoteSignature out;
  out.name = std::string(name);
  std::copy_n(decoded.begin(), 4, out.key_id.begin());
  out.signature.assign(decoded.begin() + 4, decoded.end());
  return out;
}

Result<SignedNote, KtCodecError> parse_note(ByteView input) {
  if (input.size() > kMaxNote) return fail(KtCodecError::too_long(kMaxNote));
  const std::string_view text = as_text(input);
  if (!is_valid_utf8(text)) return fail(KtCodecError::invalid_value("note.utf8"));
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode(text, pos);
    if (d.scalar != U'\n' && unicode::is_control(d.scalar)) {
      return fail(KtCodecError::invalid_value("note.control"));
    }
    pos += d.size;
  }
  // The last blank line separates, so the text may hold blank lines itself. In "a\n\nb\n\n"
  // followed by signatures the separator is at 4, and the text is the five bytes "a\n\nb\n".
  const std::size_t separator = text.rfind("\n\n");
  if (separator == std::string_view::npos)
    return fail(KtCodecError::invalid_value("note.separator"));
  SignedNote note;
  note.text = std::string(text.substr(0, separator + 1));
  std::string_view block = text.substr(separator + 2);
  if (block.empty()) return note;
  // The loop below relies on this: with a final line feed, each find succeeds until the block is
  // empty.
  if (block.back() != '\n') return fail(KtCodecError::invalid_value("note.signatures"));
  std::size_t lines = 0;
  // Counted up front so that too many lines are refused before any of them is decoded.
  for (const char c : block) lines += c == '\n';
  if (lines > kMaxSignatures) {
    return fail(KtCodecError::too_many_entries("note.signatures", lines, kMaxSignatures));
  }
  note.signatures.reserve(lines);
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    note.signatures.push_back(MARVEK_TRY(parse_signature_line(block.substr(0, end))));
    block.remove_prefix(end + 1);
  }
  return note;
}

}  // namespace marvek::kt::witness::note

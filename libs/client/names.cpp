/*
 * Chooses the name to show for a user, puts nicknames in place of mentions and tests whether a
 * text names someone. Nickname lookups go through nickname_of, which treats a missing key and an
 * unknown key alike. Replacement copies the original text forward by byte offsets, while the
 * mention search works on lower-cased copies.
 */
#include "client/names.hpp"

#include <cctype>

#include "base/unicode.hpp"

namespace marvek::client::names {

namespace {

// The pointer leads into the map, so it lasts no longer than that entry.
const std::string* nickname_of(const std::optional<std::string>& key,
                               const NicknameMap& nicknames) {
  if (!key) return nullptr;
  const auto it = nicknames.find(*key);
  return it == nicknames.end() ? nullptr : &it->second;
}

bool on_boundary(std::string_view text, std::size_t at) {
  // UTF-8 continuation bytes are 10xxxxxx. The size test comes first, so text[at] is not read at
  // the end.
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

bool has_nickname(const std::optional<std::string>& key, const NicknameMap& nicknames) {
  return nickname_of(key, nicknames) != nullptr;
}

// The reference belongs to user or nicknames, so both must outlive its use.
const std::string& nickname_or_name(const UserRecord& user, const NicknameMap& nicknames) {
  const std::string* nickname = nickname_of(user.hash, nicknames);
  return nickname ? *nickname : user.name;
}

std::pair<std::string, std::string> display_name(const UserRecord& user,
                                                 const NicknameMap& nicknames) {
  const std::string& shown = nickname_or_name(user, nicknames);
  return {shown, shown == user.name ? std::string() : user.name};
}

std::string apply_nicknames(std::string_view text, std::span<const MentionSpan> spans,
                            const NicknameMap& nicknames) {
  std::string out;
  std::size_t copied_to = 0;
  for (const MentionSpan& span : spans) {
    const std::string* nickname = nickname_of(span.key, nicknames);
    if (!nickname) continue;
    // Also rejects spans out of order; one starting exactly at copied_to is accepted. The range
    // tests must precede on_boundary, which indexes the text.
    if (span.start < copied_to || span.start > text.size() || span.end < span.start ||
        span.end > text.size() || !on_boundary(text, span.start) || !on_boundary(text, span.end)) {
      continue;
    }
    out.append(text.substr(copied_to, span.start - copied_to));
    // The name it replaces was set apart; a nickname is as free to hold overrides.
    out += unicode::isolated_bidi(*nickname);
    copied_to = span.end;
  }
  out.append(text.substr(copied_to));
  return out;
}

namespace {

bool word_character(char32_t c) {
  // Without the range test the cast would turn U+0141 into 0x41, the letter A.
  return (c < 0x80 && std::isalnum(static_cast<unsigned char>(c)) != 0) ||
         unicode::is_alphanumeric(c);
}

// The character that ends just before `at` (text is well-formed UTF-8).
char32_t character_before(std::string_view text, std::size_t at) {
  // Needs at > 0, which the caller's at == 0 test ensures.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::decode(text, start).scalar;
}

}  // namespace

bool mentions_name(std::string_view text, std::string_view name) {
  const std::string needle = unicode::to_lower(unicode::trim_white_space(name));
  // An empty needle would be found at every position.
  if (needle.empty()) return false;
  const std::string haystack = unicode::to_lower(text);
  std::size_t from = 0;
  while (from <= haystack.size()) {
    const std::size_t at = haystack.find(needle, from);
    if (at == std::string::npos) return false;
    const std::size_t end = at + needle.size();
    const bool open_before = at == 0 || !word_character(character_before(haystack, at));
    const bool open_after =
        end == haystack.size() || !word_character(unicode::decode(haystack, end).scalar);
    if (open_before && open_after) return true;
    // In "samson sam", "sam" at 0 is followed by a letter, so the search resumes at 3 and succeeds
    // at 7.
    from = end;
  }
  return false;
}

}  // namespace marvek::client::names

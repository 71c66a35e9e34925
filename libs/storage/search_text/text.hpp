#pragma once

// What the history search matches against: the visible text of a message body and the
// lower-cased forms of texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvek::storage::search_text {

// The body without its inline images, which are never searched. An image pasted in the desktop
// travels between two U+FFFC marks: the pieces between the first and second mark, the third and
// fourth and so on are dropped (as is text after an unpaired last mark), and the kept pieces are
// joined by line feeds. An image a server sends is an HTML `img` element whose `src` is a
// `data:` URL: the element is dropped and the text around it kept.
std::string visible_text(std::string_view body);

// The full Unicode lower-case mapping, final sigma included, in no particular language.
std::string lower(std::string_view text);

// The search text of a body: its visible text, lower-cased.
std::string search_text(std::string_view body);

// The search text of a voice-server markup body: the plain text a reader sees (tags dropped, the
// common entities decoded, line breaks as line feeds) of its visible text, lower-cased, so that a
// tag or entity name finds nothing.
std::string markup_search_text(std::string_view body);

// The search text of a stored body in its format. A body without a recorded format follows the
// history's older rule: without a server sequence number it is markup.
std::string stored_search_text(std::string_view body, std::optional<std::uint8_t> format,
                               bool has_seq);

}  // namespace marvek::storage::search_text

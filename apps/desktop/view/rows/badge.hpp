#pragma once

// The sidebar's small shared pieces: the unread badge at a row's right end and the section
// headings ("VOICE CHANNELS", "DIRECT MESSAGES").
//
//   unread::badge_element(index, count, attention) -> optional element (none for 0), id
//     ("unread", index); the channel rows call it too.
//   view::section_heading(id, text) -> element.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace marvek::desktop::unread {

// "{} unread {}" with "message" or "messages".
std::string badge_label(std::uint64_t count);
std::optional<ui::AnyElement> badge_element(std::uint64_t index, std::uint64_t count,
                                            bool attention);

}  // namespace marvek::desktop::unread

namespace marvek::desktop::view {

ui::Div section_heading(const ui::ElementId& id, std::string_view text);

}  // namespace marvek::desktop::view

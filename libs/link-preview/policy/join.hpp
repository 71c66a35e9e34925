#pragma once

// Joins a possibly relative reference onto an http or https base URL as the URL Standard's
// parser does with a base, by composing the absolute text that reference stands for and
// handing it to the one URL parser.

#include <optional>
#include <string_view>

#include "core/url.hpp"

namespace marvek::link_preview::policy {

std::optional<core::url::Url> join_reference(const core::url::Url& base,
                                             std::string_view reference);

}  // namespace marvek::link_preview::policy

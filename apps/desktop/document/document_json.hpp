#pragma once

// The JSON form of a rendered document that the render subcommand prints: one line of compact
// JSON whose key names, key order and left-out keys tools reading it rely on.

#include <string>
#include <vector>

#include "ipc/records/content.hpp"

namespace marvek::render {

// {"blocks":[...]} with no white space; the caller adds the line feed.
std::string write_document_json(const std::vector<ipc::records::Block>& blocks);

}  // namespace marvek::render

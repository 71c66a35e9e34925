#pragma once

// The rendered comments of the users a profile shows, kept per application beside the Desktop:
// a comment's document arrives from the content worker some time after the profile asked for
// it, and is shown only while it is still the user's comment on the same connection.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/native/records.hpp"
#include "ipc/records/content.hpp"
#include "state/desktop.hpp"
#include "view/message/prepared.hpp"
#include "ui/app.hpp"

namespace marvek::desktop::profile_comment {

// Server id, session and the comment hash the server reported (empty when it sent the comment
// itself and no hash).
using CommentKey = std::tuple<std::string, std::uint32_t, std::string>;

struct RenderedComment {
  std::uint64_t generation = 0;
  std::string text;  // the comment as the server sent it, which the document renders
  std::shared_ptr<const view::PreparedDocument> document;
};

struct CommentRecord {
  std::map<CommentKey, RenderedComment> comments;
};

// More comments than this and those of other connections and users are dropped first.
inline constexpr std::size_t kKeptComments = 32;

CommentRecord& comment_record(ui::App& app);

// Takes the document of a finished comment render (client event 24, user-comment target) into
// the record while its text is still that user's comment on the connection it was rendered
// for; returns whether the event was such a render.
bool take_rendered_comment(CommentRecord& record, const state::Desktop& desktop,
                           client::native::ClientEvent& event);

// The rendered comment the profile of `session` on the server at `row` shows: only one whose
// connection, hash and text are the user's current ones.
const RenderedComment* shown_comment(const CommentRecord& record, const state::Desktop& desktop,
                                     std::size_t row, std::uint32_t session);

// Puts the comment renders' intake in front of the client-event pump.
void install_comment_intake(state::DesktopCalls& calls);

}  // namespace marvek::desktop::profile_comment

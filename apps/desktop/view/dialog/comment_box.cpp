/*
 * Looks up the finished rendering in the comment record kept for the app and, when there is one,
 * wraps its document in a padded, rounded box. The lookup runs again on each call, so a rendering
 * that no longer matches the user's comment is not carried over.
 */
#include "view/dialog/comment_box.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "profile_comment/comment_record.hpp"
#include "selection/link_registration.hpp"
#include "state/access.hpp"
#include "view/elements/linked_document.hpp"

namespace marvek::desktop::dialogs {
namespace {

using namespace ui;

const ThemedColor kCommentBackground{rgb(242, 243, 246), rgb(22, 26, 34)};

}  // namespace

std::optional<AnyElement> comment_box(state::Desktop& d, std::size_t row, std::uint32_t session,
                                      App& app, const WeakEntity<state::Desktop>& weak) {
  const profile_comment::RenderedComment* shown =
      profile_comment::shown_comment(profile_comment::comment_record(app), d, row, session);
  if (shown == nullptr) return std::nullopt;
  // The session goes along with the user-link kind, which ties the links in the text to this user.
  AnyElement element = div("info-comment")
                           .padding(rem(0.75f))
                           .rounded(px(8))
                           .bg(kCommentBackground)
                           .child(view::linked_document("comment-text", d, weak, shown->document,
                                                        d.client.servers[row],
                                                        {document_links::kUserLink, session}, app));
  return element;
}

}  // namespace marvek::desktop::dialogs

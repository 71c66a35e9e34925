#include "session/proto/extension_routing.hpp"

#include <algorithm>
#include <array>

#include "session/connection/extension_state.hpp"
#include "session/connection/identity_link.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_decode.hpp"

namespace marvek::session::proto {

namespace {

// Replies that only the identity service asks for.
constexpr std::array<std::uint16_t, 11> kIdentityReplies = {
    0x4E15, 0x4E17, 0x4E19, 0x4E1B, 0x4E1D, 0x4E1F, 0x4E21, 0x4E23, 0x4E25, 0x4E29, 0x4E2C};
// Replies of requests that the desktop, the connection or the service may have made: the
// request id tells whose.
constexpr std::array<std::uint16_t, 5> kSharedReplies = {0x4E00, 0x4E05, 0x4E0F, 0x4E11, 0x4E13};

constexpr std::uint16_t kMlsWelcomePush = 0x4E27;
constexpr std::uint16_t kMlsTask = 0x4E2D;

bool contains(const auto& table, std::uint16_t type) {
  return std::find(table.begin(), table.end(), type) != table.end();
}

}  // namespace

boost::asio::awaitable<Result<std::optional<connection::ControlFrame>, ConnectionError>>
route_extension_reply(connection::KeyTransparencySession* identity, bool hello_seen,
                      connection::ControlFrame frame) {
  using Routed = Result<std::optional<connection::ControlFrame>, ConnectionError>;
  if (!identity || !identity->started() || !hello_seen) {
    co_return Routed(tl::in_place, std::move(frame));
  }
  const std::uint16_t type = frame.kind;
  bool for_identity = contains(kIdentityReplies, type);
  if (contains(kSharedReplies, type)) {
    // A body whose field 1 cannot be read stays on the normal path; the decoder reports it.
    if (auto id = decode_request_id(frame.body.view());
        id && connection::is_identity_request(id->request_id)) {
      for_identity = true;
    }
  }
  if (is_extension_type(type) && frame.body.size() > extension_body_limit(type)) {
    co_return fail(ConnectionError::protocol(std::string(kOversizedMessage)));
  }
  connection::KtHandles& handles = *identity->handles;
  if (for_identity) {
    // A slow service loses the frame rather than holding the connection back.
    (void)handles.replies.try_send(std::move(frame));
    co_return Routed(tl::in_place, std::nullopt);
  }
  const bool e2e_channel = handles.end_to_end_replies.has_value();
  if ((type == extension_type::kChatEvent && e2e_channel) || type == kMlsWelcomePush ||
      type == kMlsTask) {
    if (e2e_channel) (void)handles.end_to_end_replies->try_send(std::move(frame));
    co_return Routed(tl::in_place, std::nullopt);
  }
  co_return Routed(tl::in_place, std::move(frame));
}

}  // namespace marvek::session::proto

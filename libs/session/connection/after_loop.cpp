/*
 * Settles which error a finished connection reports. await_rejection reads on through the frame
 * queue, and a Reject that decodes takes the place of an Io error. apply_version_requirement works
 * without waiting: it compares the error and the current time with the server's requirement. Both
 * take the error by value and hand it back unchanged when no rule applies, so the caller has an
 * error in every case.
 */
#include "session/connection/after_loop.hpp"

#include "session/connection/rejection.hpp"
#include "session/proto/control.hpp"

namespace marvek::session::connection {

namespace {

// The replacement found among the next frames, if any.
boost::asio::awaitable<std::optional<ConnectionError>> search(FrameReceiver& frames) {
  for (std::size_t taken = 0; taken < kRejectSearchFrames; ++taken) {
    auto item = co_await frames.receive();
    // No item means the stream gave nothing more, and an item without a value is the reader's own
    // error. Either way the first error stands.
    if (!item || !item->has_value()) co_return std::nullopt;
    const ControlFrame& frame = **item;
    if (frame.kind == proto::type_number(proto::ControlMessageType::ServerSync)) {
      co_return std::nullopt;
    }
    if (frame.kind == proto::type_number(proto::ControlMessageType::Reject)) {
      auto rejection = rejection_error(frame.body.view());
      if (rejection.malformed) co_return std::nullopt;
      co_return std::move(rejection.error);
    }
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<ConnectionError> await_rejection(ConnectionError error,
                                                        bool own_session_known,
                                                        FrameReceiver& frames,
                                                        runtime::Clock& clock) {
  if (error.kind() != ConnectionError::Kind::Io || own_session_known) co_return error;
  auto found = co_await runtime::with_deadline(search(frames), kRejectSearch, clock);
  // The outer optional belongs to the deadline and the inner one to the search, so both must be
  // filled before the error is replaced.
  if (found && *found) co_return std::move(**found);
  co_return error;
}

std::string own_version_text() {
  const auto own = policy::parse_semantic_version(kOwnVersion);
  return own ? own->text() : "0.0.0";
}

ConnectionError apply_version_requirement(ConnectionError error,
                                          const std::optional<VersionRequirement>& requirement,
                                          std::int64_t now) {
  if (!requirement) return error;
  using K = ConnectionError::Kind;
  // This case ignores `from`: with from 2000 and now 1000, a Reject of type 1 still becomes the
  // version error, while an Io error stays.
  const bool refused_version = error.kind() == K::Rejected && error.reject_type() == 1;
  const bool applies_now = !requirement->from || *requirement->from <= now;
  const bool ended_early =
      error.kind() == K::Io || error.kind() == K::Timeout || error.kind() == K::Protocol;
  if (refused_version || (ended_early && applies_now)) {
    return ConnectionError::version_required(requirement->minimum.text(), own_version_text());
  }
  return error;
}

}  // namespace marvek::session::connection

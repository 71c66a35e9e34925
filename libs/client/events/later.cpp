// The steps of other parts of the model that the event rules call. Each does the least its
// callers need until its own part replaces it.

#include "client/events/dispatch.hpp"

namespace marvek::client::client {

void open_end_to_end_conversation(Client&, std::size_t, const ConversationId&, bool,
                                  std::uint64_t) {}

}  // namespace marvek::client::client

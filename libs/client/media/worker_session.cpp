#include "client/media/worker_session.hpp"

#include <memory>
#include <utility>

namespace marvek::client::media {

MediaWorkerStart sandboxed_media_worker_start(runtime::Runtime& rt, std::filesystem::path worker,
                                              runtime::Clock& clock) {
  // The options live with the function, so every start reads them in place.
  auto options = std::make_shared<session::workers::MediaWorkerOptions>();
  options->clock = &clock;
  options->worker = std::move(worker);
  return [&rt, options] { return session::workers::start_media_worker(rt, *options); };
}

}  // namespace marvek::client::media

#pragma once

// The content jobs the desktop starts through its client handle: one text rendered into a
// document, or one image turned into a document holding the checked image. Each waits for one of
// the runtime's content permits, runs its own content worker, posts its event and gives the
// permit back after the event is handed over, so a slow desktop also holds back further jobs.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "client/native/records.hpp"
#include "client/native/render/content_permits.hpp"
#include "ipc/host/content_host.hpp"

namespace marvek::client::native {

// The rendered items of one text: client event 24 (TargetedItems) for the server, generation and
// target the desktop named, with the rendered text or its failure. A closed pool sends nothing.
boost::asio::awaitable<void> render_text_task(
    std::string text, std::string server_id, std::uint64_t generation, std::uint32_t target_kind,
    std::uint32_t target_id, std::shared_ptr<ContentPermits> permits, EventSender events,
    std::optional<std::filesystem::path> worker, ipc::host::Timings timings = {});

// One image to a checked document: client event 25 (UserTexture) for the server, texture key and
// generation. A worker that fails or refuses, or a reply that fails the checks, sends nothing.
boost::asio::awaitable<void> process_image_task(Bytes image, std::string server_id, std::string key,
                                                std::uint64_t generation,
                                                std::shared_ptr<ContentPermits> permits,
                                                EventSender events,
                                                std::optional<std::filesystem::path> worker,
                                                ipc::host::Timings timings = {});

}  // namespace marvek::client::native

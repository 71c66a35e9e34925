#pragma once

// Where the content worker is: "marvek-content-worker" next to the running program, looked up
// once per process; its absence is kept too (the lookup's error is dropped).

#include <filesystem>
#include <optional>

namespace marvek::desktop::services {

const std::optional<std::filesystem::path>& content_worker_location();

}  // namespace marvek::desktop::services

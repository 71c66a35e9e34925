#pragma once

// The sandbox launcher. No worker is ever executed directly: build_command assembles one command
// line, prlimit (resource limits) → bwrap (namespaces) → the worker mounted read-only at /worker,
// with an empty environment and only the binds its kind allows. The command is started by
// sandbox/process.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "sandbox/host.hpp"
#include "sandbox/sandbox_error.hpp"

namespace marvek::sandbox {

// The order is fixed: the value is the kind's number.
enum class SandboxKind : std::uint8_t {
  Preview,
  Content,
  Math,
  Update,
  MusicbotCodec,
  VideoEncode,
  VideoCapture,
  VideoScreen,
  VideoDecode,
  Rtc,
  CallKeys,
  Storage,
  Crypto,
  Media,
  CallAudio,
  Transfer,
};

inline constexpr std::size_t kSandboxKindCount = 16;

// The launch request: one record per kind, in the order of SandboxKind.
namespace spec {
struct Preview {
  bool fetch = false;  // the content worker's link-preview fetch role
};
struct Content {
  std::uint64_t cpu_seconds = 0;
  std::vector<std::string> args;  // passed to the worker unchanged
};
struct Math {};
struct Update {
  bool mldsa44 = false;  // false: the Ed25519 verifier
};
struct MusicbotCodec {
  std::string codec;
};
struct VideoEncode {};
struct VideoCapture {
  bool gpu = false;
  std::optional<std::uint32_t> node;  // PipeWire node, passed as MARVEK_VIDEO_NODE
};
struct VideoScreen {
  bool camera = false;
};
struct VideoDecode {
  bool vaapi = false;
};
struct Rtc {};
struct CallKeys {};
struct Storage {
  std::filesystem::path data_dir;  // bound writable at /data
};
struct Crypto {
  std::filesystem::path data_dir;  // bound writable at /data
};
struct Media {};
struct CallAudio {};
struct Transfer {
  std::optional<std::filesystem::path> input;  // a file being offered, bound read-only at /input
};
}  // namespace spec

using SandboxSpec =
    std::variant<spec::Preview, spec::Content, spec::Math, spec::Update, spec::MusicbotCodec,
                 spec::VideoEncode, spec::VideoCapture, spec::VideoScreen, spec::VideoDecode,
                 spec::Rtc, spec::CallKeys, spec::Storage, spec::Crypto, spec::Media,
                 spec::CallAudio, spec::Transfer>;
static_assert(std::variant_size_v<SandboxSpec> == kSandboxKindCount);

inline SandboxKind kind_of(const SandboxSpec& spec) {
  return static_cast<SandboxKind>(spec.index());
}

// "preview", "update.ed25519" / "update.mldsa44", "video-screen" / "video-camera", ...
std::string_view kind_name(const SandboxSpec& spec);

struct KindLimits {
  std::uint64_t address_space;               // bytes
  std::optional<std::uint64_t> cpu_seconds;  // none: no CPU-time limit
  bool status_record;                        // bwrap writes its JSON status on descriptor 2
};

KindLimits kind_limits(const SandboxSpec& spec);

// Fixed names inside the sandbox.
inline constexpr std::string_view kWorkerMount = "/worker";
inline constexpr std::string_view kDataMount = "/data";
inline constexpr std::string_view kInputMount = "/input";
// The math kind's typesetting engine: the node binary and the engine's package folder, both
// read-only.
inline constexpr std::string_view kEngineNodeMount = "/engine/node";
inline constexpr std::string_view kEngineMount = "/engine/lib";
// The engine's package folder beside the math worker.
inline constexpr std::string_view kMathEngine = "marvek-math-engine";

// Worker executable file names.
namespace workers {
inline constexpr std::string_view kCrypto = "marvek-crypto-worker";
inline constexpr std::string_view kStorage = "marvek-storage-worker";
inline constexpr std::string_view kMedia = "marvek-media-worker";
inline constexpr std::string_view kRtc = "marvek-rtc-worker";
inline constexpr std::string_view kVideo = "marvek-video-worker";
inline constexpr std::string_view kContent = "marvek-content-worker";
inline constexpr std::string_view kMath = "marvek-math-worker";
inline constexpr std::string_view kTransfer = "marvek-transfer-worker";
}  // namespace workers

// A process to start: the program's path, its arguments (without argv[0], which is the program)
// and its whole environment as NAME=value entries (empty for every sandbox command).
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;

  friend bool operator==(const Command&, const Command&) = default;
};

// The folder of the running program's executable joined with `name`; the file is not examined.
Result<std::filesystem::path, IoError> worker_path(std::string_view name,
                                                   const Host& host = system_host());

// "prlimit" or "bwrap": the tool next to the program, else the first regular file of that name
// in an absolute PATH entry. Relative and empty PATH entries are skipped: they would resolve
// against whatever folder the desktop was started from. `tool` must outlive the error (the
// error keeps the name as a view), as the two literal names do.
Result<std::string, SandboxError> find_sandbox_helper(std::string_view tool,
                                                      const Host& host = system_host());

// The whole command for `spec` with `worker` bound at /worker. Reads the file system; starts
// nothing.
Result<Command, SandboxError> build_command(const std::filesystem::path& worker,
                                            const SandboxSpec& spec,
                                            const Host& host = system_host());

// Worker availability, each decided once per process on first use.
struct CallWorkers {
  std::filesystem::path rtc;
  std::filesystem::path video;
};
// Both the RTC and the video worker are regular files next to the program.
const std::optional<CallWorkers>& call_workers();
// The media worker is a regular file next to the program.
const std::optional<std::filesystem::path>& media_worker();
// The transfer worker's path can be formed (the file itself is not examined).
bool transfer_worker_available();

namespace detail {
// The uncached forms of the three values above.
std::optional<CallWorkers> find_call_workers(const Host& host);
std::optional<std::filesystem::path> find_media_worker(const Host& host);
bool find_transfer_worker(const Host& host);
}  // namespace detail

}  // namespace marvek::sandbox

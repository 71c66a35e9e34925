/*
 * Turns a launch request into one prlimit command line that starts bwrap, which in turn starts the
 * worker. build_command takes the limits from kind_limits, locates the two tools with
 * find_sandbox_helper, appends the shared namespace and mount options, then what the kind needs,
 * and last the arguments from worker_args. A Builder appends to the command's argument list in
 * call order, and that order matters because bwrap applies its options from left to right. Host
 * answers for files, links and environment, so the same code runs against a made-up machine. The
 * availability functions keep their first answer.
 */
#include "sandbox/sandbox.hpp"

#include <fmt/format.h>

#include <array>

namespace marvek::sandbox {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string join(std::string_view base, std::string_view name) {
  return (std::filesystem::path(base) / std::filesystem::path(name)).string();
}

// Whole-component prefix of canonical paths: "/sys/devices" holds "/sys/devices/pci0000:00" but
// not "/sys/devices2".
bool within(std::string_view path, std::string_view base) {
  // The root needs its own rule: the boundary check below would look at path[1], which for "/sys"
  // is 's' and not a slash.
  if (base == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(base)) return false;
  // When the sizes differ the prefix test has already shown that path is longer, so the index is
  // in range.
  return path.size() == base.size() || path[base.size()] == '/';
}

bool is_regular_file(const Host& host, const std::string& path) {
  const auto st = host.status(path, true);
  return st && st->type == FileType::Regular;
}

class Builder {
 public:
  // Keeps references to both parameters, so the host and the command must outlive the builder;
  // whatever it adds lands directly in command.args.
  Builder(const Host& host, Command& command) : host_(host), args_(command.args) {}

  void add(std::string_view arg) { args_.emplace_back(arg); }
  // Each argument becomes a separate element, in order, so values with spaces need no quoting. A
  // single argument resolves to the plain overload above, which ends the expansion.
  template <class... A>
  void add(std::string_view first, A&&... rest) {
    add(first);
    (add(std::string_view(rest)), ...);
  }

  bool exists(const std::string& path) const { return host_.status(path, true).has_value(); }

  // bwrap refuses to start when a bind source is missing, so optional system paths are checked
  // first. The path keeps its name inside.
  void ro_bind_if_exists(std::string_view path) {
    if (exists(std::string(path))) add("--ro-bind", path, path);
  }

  void setenv(std::string_view name, std::string_view value) { add("--setenv", name, value); }

  void audio() {
    add("--dir", "/run/audio", "--dir", "/run/audio/pulse");
    if (const auto runtime = host_.env("XDG_RUNTIME_DIR")) {
      constexpr std::array<std::pair<std::string_view, std::string_view>, 2> sockets{{
          {"pipewire-0", "/run/audio/pipewire-0"},
          {"pulse", "/run/audio/pulse"},
      }};
      for (const auto& [name, inside] : sockets) {
        const std::string host_path = join(*runtime, name);
        const auto st = host_.status(host_path, true);
        // An entry with a link count of zero has already been unlinked, so it is left out like a
        // missing one.
        if (st && st->links > 0) add("--ro-bind", host_path, inside);
      }
    }
    if (exists("/dev/snd")) add("--dev-bind", "/dev/snd", "/dev/snd");
    for (std::string_view path : {"/sys/devices", "/sys/class/sound", "/proc/asound",
                                  "/usr/share/pipewire", "/usr/share/alsa"}) {
      ro_bind_if_exists(path);
    }
    // These two point clients at the folders built above, whatever the runtime folder is called
    // outside: /run/user/1000/pipewire-0 is reached as /run/audio/pipewire-0.
    setenv("XDG_RUNTIME_DIR", "/run/audio");
    setenv("PULSE_SERVER", "unix:/run/audio/pulse/native");
    for (const char* name : {"PULSE_SOURCE", "PULSE_SINK", "MARVEK_AUDIO_BACKEND"}) {
      if (const auto value = host_.env(name)) setenv(name, *value);
    }
  }

  // The render node, its sysfs entries and the VA-API drivers. Anything unexpected about the
  // node leaves the whole part out: the worker then decodes or encodes in software.
  void gpu() {
    constexpr std::string_view kNode = "/dev/dri/renderD128";
    constexpr std::string_view kSysChar = "/sys/dev/char/226:128";
    // The node itself is examined without following links, so a symbolic link shows up as its own
    // type and is turned down even if it leads to device 226:128.
    const auto node = host_.status(std::string(kNode), false);
    if (!node || node->type != FileType::CharDevice || node->major != 226 || node->minor != 128) {
      return;
    }
    const auto node_dir = host_.canonical(std::string(kSysChar));
    const auto device_dir = host_.canonical(join(kSysChar, "device"));
    if (!node_dir || !device_dir) return;
    // The node has to lie in its device's folder, and that folder under /sys/devices.
    // /sys/devices/pci0000:00/0000:00:02.0/drm/renderD128 passes with device
    // /sys/devices/pci0000:00/0000:00:02.0, while a node under 0000:00:02.0x fails because the
    // character after the prefix is x.
    if (!within(*node_dir, *device_dir) || !within(*device_dir, "/sys/devices")) return;

    add("--ro-bind", *device_dir, *device_dir);
    add("--symlink", *node_dir, "/sys/class/drm/renderD128");
    add("--symlink", *node_dir, kSysChar);
    if (const auto subsystem = host_.canonical(join(*device_dir, "subsystem"));
        subsystem && within(*subsystem, "/sys/bus")) {
      // Makes an empty folder where the device's subsystem link points, so the link resolves
      // without binding the host's bus folder.
      add("--dir", *subsystem);
    }
    add("--dev-bind", kNode, kNode);
    setenv("MARVEK_VIDEO_VAAPI", "1");
    setenv("MALLOC_ARENA_MAX", "2");
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "");
    setenv("GST_PLUGIN_PATH_1_0", "");
    setenv("GST_REGISTRY", "/tmp/gst-registry");
    setenv("GST_REGISTRY_FORK", "no");

    constexpr std::string_view kDrivers = "/run/opengl-driver/lib/dri";
    const auto drivers = host_.status(std::string(kDrivers), true);
    if (!drivers || drivers->type != FileType::Directory) return;
    add("--dir", "/run/marvek-va");
    for (std::string_view file : {"radeonsi_drv_video.so", "iHD_drv_video.so", "i965_drv_video.so",
                                  "nouveau_drv_video.so"}) {
      // Binding the resolved file puts the driver itself under the short name: iHD_drv_video.so
      // may come from /nix/store and still appear as /run/marvek-va/iHD_drv_video.so. Drivers that
      // do not resolve are skipped.
      if (const auto resolved = host_.canonical(join(kDrivers, file))) {
        add("--ro-bind", *resolved, fmt::format("/run/marvek-va/{}", file));
      }
    }
    setenv("LIBVA_DRIVERS_PATH", "/run/marvek-va");
  }

  void network() {
    // Takes the network back out of the --unshare-all that build_command adds earlier; without it
    // the worker has no host network.
    add("--share-net");
    for (std::string_view path :
         {"/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf", "/etc/gai.conf"}) {
      ro_bind_if_exists(path);
    }
    // The system's certificate authorities, so that a TLS relay can be verified inside. Debian's
    // folder links into /usr/share/ca-certificates; the others are other distributions' stores.
    for (std::string_view path :
         {"/etc/ssl/certs", "/usr/share/ca-certificates", "/etc/pki/tls/certs",
          "/etc/pki/ca-trust/extracted", "/etc/ca-certificates/extracted", "/etc/ssl/cert.pem"}) {
      ro_bind_if_exists(path);
    }
  }

 private:
  const Host& host_;
  std::vector<std::string>& args_;
};

Result<std::string, SandboxError> canonical(const Host& host, const std::filesystem::path& path) {
  auto resolved = host.canonical(path.string());
  if (!resolved) return fail(SandboxError::io(std::move(resolved).error()));
  return std::move(*resolved);
}

// The worker's own arguments, after "/worker".
std::vector<std::string> worker_args(const SandboxSpec& spec) {
  // std::visit needs an overload for each alternative, so a kind added to SandboxSpec does not
  // compile until it is answered here.
  struct Visitor {
    std::vector<std::string> operator()(const spec::Preview& s) const {
      if (s.fetch) return {"--preview-fetch"};
      return {};
    }
    std::vector<std::string> operator()(const spec::Content& s) const { return s.args; }
    std::vector<std::string> operator()(const spec::Math&) const { return {}; }
    std::vector<std::string> operator()(const spec::Update&) const { return {}; }
    std::vector<std::string> operator()(const spec::MusicbotCodec& s) const {
      return {"--codec-worker", s.codec};
    }
    std::vector<std::string> operator()(const spec::VideoEncode&) const { return {"--encode"}; }
    std::vector<std::string> operator()(const spec::VideoCapture&) const {
      return {"--encode", "--capture"};
    }
    std::vector<std::string> operator()(const spec::VideoScreen& s) const {
      return {s.camera ? "--camera" : "--screen"};
    }
    std::vector<std::string> operator()(const spec::VideoDecode& s) const {
      return {s.vaapi ? "--decode-vaapi" : "--decode"};
    }
    std::vector<std::string> operator()(const spec::Rtc&) const { return {"--call"}; }
    std::vector<std::string> operator()(const spec::CallKeys&) const { return {"--call-keys"}; }
    std::vector<std::string> operator()(const spec::Storage&) const {
      return {"--database", join(kDataMount, "history.sqlite3")};
    }
    std::vector<std::string> operator()(const spec::Crypto&) const {
      return {"--data", std::string(kDataMount)};
    }
    std::vector<std::string> operator()(const spec::Media&) const { return {"--live"}; }
    std::vector<std::string> operator()(const spec::CallAudio&) const { return {"--call-audio"}; }
    std::vector<std::string> operator()(const spec::Transfer& s) const {
      // Depends on the same optional as the /input bind in build_command, so the option and the
      // mount appear together.
      if (s.input) return {"--file", std::string(kInputMount)};
      return {};
    }
  };
  return std::visit(Visitor{}, spec);
}

}  // namespace

std::string_view kind_name(const SandboxSpec& spec) {
  switch (kind_of(spec)) {
    case SandboxKind::Preview:
      return "preview";
    case SandboxKind::Content:
      return "content";
    case SandboxKind::Math:
      return "math";
    case SandboxKind::Update:
      return std::get<spec::Update>(spec).mldsa44 ? "update.mldsa44" : "update.ed25519";
    case SandboxKind::MusicbotCodec:
      return "musicbot-codec";
    case SandboxKind::VideoEncode:
      return "video-encode";
    case SandboxKind::VideoCapture:
      return "video-capture";
    case SandboxKind::VideoScreen:
      return std::get<spec::VideoScreen>(spec).camera ? "video-camera" : "video-screen";
    case SandboxKind::VideoDecode:
      return "video-decode";
    case SandboxKind::Rtc:
      return "rtc";
    case SandboxKind::CallKeys:
      return "call-keys";
    case SandboxKind::Storage:
      return "storage";
    case SandboxKind::Crypto:
      return "crypto";
    case SandboxKind::Media:
      return "media";
    case SandboxKind::CallAudio:
      return "call-audio";
    case SandboxKind::Transfer:
      return "transfer";
  }
  // Reached by values outside the enumeration, such as 255 from a valueless variant, whose index
  // is cut to eight bits.
  return {};
}

// The fields are address space in bytes, CPU seconds and the status record flag, in that order.
// kSmall is 512 * 1048576 = 536870912, which build_command writes as --as=536870912.
KindLimits kind_limits(const SandboxSpec& spec) {
  constexpr std::uint64_t kSmall = 512 * kMiB;
  constexpr std::uint64_t kLarge = 1024 * kMiB;
  switch (kind_of(spec)) {
    case SandboxKind::Preview:
      return {kSmall, 5, true};
    case SandboxKind::Content:
      // The caller's number is passed as it is: 0 still counts as a limit and gives --cpu=0, since
      // only nullopt leaves the option out.
      return {kSmall, std::get<spec::Content>(spec).cpu_seconds, false};
    case SandboxKind::Math:
      return {kSmall, 120, false};
    case SandboxKind::Update:
      return {256 * kMiB, 5, false};
    case SandboxKind::MusicbotCodec:
      return {kLarge, std::nullopt, false};
    case SandboxKind::VideoEncode:
      return {kLarge, 120, true};
    case SandboxKind::VideoCapture:
      return {kLarge, 3600, true};
    case SandboxKind::VideoScreen:
      return {kLarge, 3600, false};
    case SandboxKind::VideoDecode:
      return {kLarge, 3600, true};
    case SandboxKind::Rtc:
      return {kLarge, 3600, true};
    case SandboxKind::CallKeys:
      return {kLarge, 3600, false};
    case SandboxKind::Storage:
      return {kLarge, std::nullopt, false};
    case SandboxKind::Crypto:
      return {kLarge, std::nullopt, false};
    case SandboxKind::Media:
      return {kLarge, std::nullopt, true};
    case SandboxKind::CallAudio:
      return {kLarge, std::nullopt, true};
    case SandboxKind::Transfer:
      return {kLarge, std::nullopt, false};
  }
  return {kSmall, 5, false};
}

Result<std::filesystem::path, IoError> worker_path(std::string_view name, const Host& host) {
  auto exe = host.executable();
  if (!exe) return fail(std::move(exe).error());
  const std::filesystem::path dir = std::filesystem::path(*exe).parent_path();
  // A bare name such as "marvek" has an empty parent, and joining onto that would give a path
  // relative to the current folder.
  if (dir.empty()) return fail(IoError(IoErrorKind::Other, "executable has no directory"));
  return dir / std::filesystem::path(name);
}

Result<std::string, SandboxError> find_sandbox_helper(std::string_view tool, const Host& host) {
  if (auto beside = worker_path(tool, host); beside && is_regular_file(host, beside->string())) {
    return beside->string();
  }
  const std::string path = host.env("PATH").value_or("");
  std::string_view rest = path;
  // With "/usr/local/bin:/usr/bin" the first colon is at 14, the entry is "/usr/local/bin" and
  // "/usr/bin" remains; the last round finds no colon and substr takes all that is left.
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) {
      std::string candidate = join(entry, tool);
      if (is_regular_file(host, candidate)) return candidate;
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(SandboxError::missing_sandbox_helper(tool));
}

Result<Command, SandboxError> build_command(const std::filesystem::path& worker,
                                            const SandboxSpec& spec, const Host& host) {
  Command command;
  command.program = MARVEK_TRY(find_sandbox_helper("prlimit", host));
  Builder b(host, command);
  const KindLimits limits = kind_limits(spec);
  b.add(fmt::format("--as={}", limits.address_space));
  if (limits.cpu_seconds) b.add(fmt::format("--cpu={}", *limits.cpu_seconds));
  // Ends prlimit's own options; the next argument is the program it runs.
  b.add("--");
  b.add(MARVEK_TRY(find_sandbox_helper("bwrap", host)));
  // --unshare-user is given on its own because --disable-userns demands it, while --unshare-all
  // merely tries for a user namespace.
  b.add("--die-with-parent", "--new-session", "--unshare-all", "--unshare-user",
        "--disable-userns");
  if (limits.status_record) b.add("--json-status-fd", "2");
  for (std::string_view path : {"/nix/store", "/usr/lib", "/usr/lib64", "/lib", "/lib64"}) {
    b.ro_bind_if_exists(path);
  }
  b.add("--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp");
  b.add("--ro-bind", MARVEK_TRY(canonical(host, worker)), kWorkerMount);
  // --clearenv has to precede the kinds' --setenv options, because bwrap would otherwise wipe what
  // they set.
  b.add("--chdir", "/tmp", "--clearenv");

  switch (kind_of(spec)) {
    case SandboxKind::Math: {
      const std::string node = MARVEK_TRY(find_sandbox_helper("node", host));
      b.add("--ro-bind", MARVEK_TRY(canonical(host, node)), kEngineNodeMount);
      // The engine's folder lies beside the worker.
      std::optional<std::string> engine_dir;
      // Looks beside the path as given, not the resolved one, so a linked worker uses the engine
      // next to the link.
      const auto engine = worker.parent_path() / std::filesystem::path(kMathEngine);
      if (auto resolved = host.canonical(engine.string())) engine_dir = std::move(*resolved);
      const auto engine_status =
          engine_dir ? host.status(*engine_dir, true) : std::optional<FileStatus>();
      if (!engine_status || engine_status->type != FileType::Directory) {
        return fail(SandboxError::missing_sandbox_helper(kMathEngine));
      }
      b.add("--ro-bind", *engine_dir, kEngineMount);
      break;
    }
    case SandboxKind::Storage:
      b.add("--bind", MARVEK_TRY(canonical(host, std::get<spec::Storage>(spec).data_dir)),
            kDataMount);
      break;
    case SandboxKind::Crypto:
      b.add("--bind", MARVEK_TRY(canonical(host, std::get<spec::Crypto>(spec).data_dir)),
            kDataMount);
      break;
    case SandboxKind::Media:
      b.audio();
      // The live session's timing trace; only the one value that switches it on is passed.
      if (host.env("MARVEK_AUDIO_TIMING") == "1") b.setenv("MARVEK_AUDIO_TIMING", "1");
      break;
    case SandboxKind::CallAudio:
      b.audio();
      break;
    case SandboxKind::VideoCapture: {
      const auto& capture = std::get<spec::VideoCapture>(spec);
      b.ro_bind_if_exists("/usr/share/pipewire");
      // Tests for presence, so node 0 is passed on as "0".
      if (capture.node) b.setenv("MARVEK_VIDEO_NODE", fmt::format("{}", *capture.node));
      if (capture.gpu) b.gpu();
      break;
    }
    case SandboxKind::VideoDecode:
      if (std::get<spec::VideoDecode>(spec).vaapi) b.gpu();
      break;
    case SandboxKind::Transfer: {
      b.network();
      const auto& transfer = std::get<spec::Transfer>(spec);
      if (transfer.input)
        b.add("--ro-bind", MARVEK_TRY(canonical(host, *transfer.input)), kInputMount);
      break;
    }
    default:
      break;
  }

  // Closes bwrap's options; what follows is the program inside and its own arguments.
  b.add("--", kWorkerMount);
  for (auto& arg : worker_args(spec)) command.args.push_back(std::move(arg));
  return command;
}

namespace detail {

std::optional<CallWorkers> find_call_workers(const Host& host) {
  auto rtc = worker_path(workers::kRtc, host);
  auto video = worker_path(workers::kVideo, host);
  if (!rtc || !video) return std::nullopt;
  if (!is_regular_file(host, rtc->string()) || !is_regular_file(host, video->string())) {
    return std::nullopt;
  }
  return CallWorkers{std::move(*rtc), std::move(*video)};
}

std::optional<std::filesystem::path> find_media_worker(const Host& host) {
  auto media = worker_path(workers::kMedia, host);
  if (!media || !is_regular_file(host, media->string())) return std::nullopt;
  return std::move(*media);
}

// True whenever the program's folder is known, even if no transfer worker lies there; a missing
// file comes to light later, when build_command resolves it.
bool find_transfer_worker(const Host& host) {
  return worker_path(workers::kTransfer, host).has_value();
}

}  // namespace detail

// The static is filled once, even with several threads calling first, so a worker installed later
// goes unnoticed until the program restarts.
const std::optional<CallWorkers>& call_workers() {
  static const std::optional<CallWorkers> value = detail::find_call_workers(system_host());
  return value;
}

const std::optional<std::filesystem::path>& media_worker() {
  static const std::optional<std::filesystem::path> value =
      detail::find_media_worker(system_host());
  return value;
}

bool transfer_worker_available() {
  static const bool value = detail::find_transfer_worker(system_host());
  return value;
}

}  // namespace marvek::sandbox

/*
 * Checks the sandbox launcher, in many cases by comparing whole argument lists, so a changed
 * option, value or order shows up as a failure. FakeHost plays the machine with maps of paths and
 * variables; a test alters it, calls build_command or a lookup function with it, and looks at the
 * command or the error. head() and concat() put the expected lists together from the part shared
 * by all kinds and the part of one kind. The last test runs against real files and sockets, and is
 * skipped where the tools are not installed.
 */
#include "sandbox/sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace marvek::sandbox {
namespace {

namespace fs = std::filesystem;
using marvek::testing::TempDir;
using Args = std::vector<std::string>;

// A machine made of a few paths, so that every branch of the command line can be shown.
class FakeHost : public Host {
 public:
  // Sets up the plain machine: no /nix/store, /usr/lib64, sound device, render node or runtime
  // folder, so the parts of the command that depend on them are absent until a test adds them.
  FakeHost() {
    env_["PATH"] = "/usr/bin";
    add_file("/usr/bin/prlimit");
    add_file("/usr/bin/bwrap");
    for (const char* dir : {"/usr/lib", "/lib", "/lib64"}) add_dir(dir);
    add_file("/etc/resolv.conf");
    add_file("/etc/hosts");
    add_dir("/etc/ssl/certs");
    add_dir("/usr/share/ca-certificates");
    add_file(kWorker);
    add_file("/usr/bin/node");
    add_dir("/opt/marvek/marvek-math-engine");
    add_dir("/home/u/data");
    add_file("/home/u/offer.txt");
  }

  // Stands for the worker of any kind, because build_command resolves the path but does not care
  // which worker it names.
  static constexpr const char* kWorker = "/opt/marvek/marvek-content-worker";

  // Fills all three maps together, so the path exists with and without following links and
  // resolves to itself. Adding a path again replaces its entries.
  void add(const std::string& path, FileStatus st) {
    follow_[path] = st;
    nofollow_[path] = st;
    canonical_[path] = path;
  }
  void add_file(const std::string& path) { add(path, {FileType::Regular, 1}); }
  void add_dir(const std::string& path) { add(path, {FileType::Directory, 2}); }
  // Copies the target's status and resolved path at the time of the call, so the target must be
  // added first and later changes to it do not reach the link. With an unknown target a new path
  // becomes a dangling link, seen only without following.
  void add_symlink(const std::string& path, const std::string& target) {
    nofollow_[path] = {FileType::Symlink, 1};
    if (auto it = follow_.find(target); it != follow_.end()) follow_[path] = it->second;
    if (auto it = canonical_.find(target); it != canonical_.end()) canonical_[path] = it->second;
  }
  void remove(const std::string& path) {
    follow_.erase(path);
    nofollow_.erase(path);
    canonical_.erase(path);
  }
  // Touches neither status map, so a path may resolve here and still have no status. That is
  // enough for the sysfs paths, which gpu() only resolves.
  void set_canonical(const std::string& path, const std::string& resolved) {
    canonical_[path] = resolved;
  }
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }
  void set_executable(std::string exe) { exe_ = std::move(exe); }

  // A render node with its sysfs entries and one VA-API driver behind a link.
  void add_gpu() {
    add("/dev/dri/renderD128", {FileType::CharDevice, 1, 226, 128});
    // Three resolved names suffice for gpu(): the node's folder, the device's folder that contains
    // it, and the bus that becomes an empty folder.
    canonical_["/sys/dev/char/226:128"] = "/sys/devices/pci0000:00/0000:00:02.0/drm/renderD128";
    canonical_["/sys/dev/char/226:128/device"] = "/sys/devices/pci0000:00/0000:00:02.0";
    canonical_["/sys/devices/pci0000:00/0000:00:02.0/subsystem"] = "/sys/bus/pci";
    add_dir("/run/opengl-driver/lib/dri");
    add_file("/nix/store/abc-intel/lib/dri/iHD_drv_video.so");
    add_symlink("/run/opengl-driver/lib/dri/iHD_drv_video.so",
                "/nix/store/abc-intel/lib/dri/iHD_drv_video.so");
  }

  std::optional<std::string> env(const char* name) const override {
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<FileStatus> status(const std::string& path, bool follow) const override {
    // gpu() asks without following when it looks at the node; the other status questions the
    // launcher asks follow links.
    const auto& map = follow ? follow_ : nofollow_;
    auto it = map.find(path);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string, IoError> canonical(const std::string& path) const override {
    auto it = canonical_.find(path);
    // The unresolvable-path test expects this errno to come back as IoErrorKind::NotFound.
    if (it == canonical_.end()) return fail(IoError::from_errno(ENOENT));
    return it->second;
  }
  Result<std::string, IoError> executable() const override { return exe_; }

 private:
  std::map<std::string, std::string> env_;
  std::map<std::string, FileStatus> follow_;
  std::map<std::string, FileStatus> nofollow_;
  std::map<std::string, std::string> canonical_;
  // Its folder is where worker_path and the first step of find_sandbox_helper look, hence the
  // workers under /opt/marvek.
  std::string exe_ = "/opt/marvek/marvek";
};

// Everything up to "--clearenv", which every kind shares apart from its limits and the status
// option.
Args head(std::uint64_t as, std::optional<std::uint64_t> cpu, bool status) {
  // The list starts after prlimit itself, which Command keeps in `program`; a missing cpu drops
  // the option instead of writing 0.
  Args a{"--as=" + std::to_string(as)};
  if (cpu) a.push_back("--cpu=" + std::to_string(*cpu));
  a.insert(a.end(), {"--", "/usr/bin/bwrap", "--die-with-parent", "--new-session", "--unshare-all",
                     "--unshare-user", "--disable-userns"});
  if (status) a.insert(a.end(), {"--json-status-fd", "2"});
  // Only three of the five library folders exist on FakeHost, so only those are bound. add_gpu()
  // puts a file below /nix/store but not the folder itself, so the list still holds there; a test
  // that adds /nix/store or /usr/lib64 as a folder cannot use it.
  a.insert(
      a.end(),
      {"--ro-bind", "/usr/lib",  "/usr/lib",        "--ro-bind", "/lib",    "/lib", "--ro-bind",
       "/lib64",    "/lib64",    "--proc",          "/proc",     "--dev",   "/dev", "--tmpfs",
       "/tmp",      "--ro-bind", FakeHost::kWorker, "/worker",   "--chdir", "/tmp", "--clearenv"});
  return a;
}

Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Plain numbers check the launcher's arithmetic independently: 256 * 1024 * 1024 is 268435456, and
// the other two are its double and its fourfold.
constexpr std::uint64_t k256 = 268435456;
constexpr std::uint64_t k512 = 536870912;
constexpr std::uint64_t k1024 = 1073741824;

// What audio() adds on the plain machine: the two folders and the two fixed variables, with no
// socket, device or forwarded variable.
const Args kAudioNoRuntime = {"--dir",        "/run/audio",
                              "--dir",        "/run/audio/pulse",
                              "--setenv",     "XDG_RUNTIME_DIR",
                              "/run/audio",   "--setenv",
                              "PULSE_SERVER", "unix:/run/audio/pulse/native"};

// `name` is the value expected from kind_name and also labels the failure, so several rows may
// share it.
struct KindCase {
  std::string name;
  SandboxSpec spec;
  Args expected;
};

TEST(BuildCommand, EveryKindOnAPlainMachine) {
  // Kinds with a flag or an optional value have a row for each side, so both forms of the
  // arguments are pinned. The rows that ask for the GPU get no GPU options, as this host has no
  // render node, and VideoCapture{false, 0} shows that node 0 counts as given.
  const std::vector<KindCase> cases = {
      {"preview", spec::Preview{}, concat(head(k512, 5, true), {"--", "/worker"})},
      {"preview", spec::Preview{true},
       concat(head(k512, 5, true), {"--", "/worker", "--preview-fetch"})},
      {"content", spec::Content{7, {"--render", "a b"}},
       concat(head(k512, 7, false), {"--", "/worker", "--render", "a b"})},
      {"content", spec::Content{5, {}}, concat(head(k512, 5, false), {"--", "/worker"})},
      // The one kind whose worker needs files beyond the system's: its typesetting engine.
      {"math", spec::Math{},
       concat(head(k512, 120, false),
              {"--ro-bind", "/usr/bin/node", "/engine/node", "--ro-bind",
               "/opt/marvek/marvek-math-engine", "/engine/lib", "--", "/worker"})},
      {"update.ed25519", spec::Update{false}, concat(head(k256, 5, false), {"--", "/worker"})},
      {"update.mldsa44", spec::Update{true}, concat(head(k256, 5, false), {"--", "/worker"})},
      {"musicbot-codec", spec::MusicbotCodec{"opus"},
       concat(head(k1024, std::nullopt, false), {"--", "/worker", "--codec-worker", "opus"})},
      {"video-encode", spec::VideoEncode{},
       concat(head(k1024, 120, true), {"--", "/worker", "--encode"})},
      {"video-capture", spec::VideoCapture{false, 0},
       concat(head(k1024, 3600, true),
              {"--setenv", "MARVEK_VIDEO_NODE", "0", "--", "/worker", "--encode", "--capture"})},
      {"video-capture", spec::VideoCapture{true, std::nullopt},
       concat(head(k1024, 3600, true), {"--", "/worker", "--encode", "--capture"})},
      {"video-screen", spec::VideoScreen{false},
       concat(head(k1024, 3600, false), {"--", "/worker", "--screen"})},
      {"video-camera", spec::VideoScreen{true},
       concat(head(k1024, 3600, false), {"--", "/worker", "--camera"})},
      {"video-decode", spec::VideoDecode{false},
       concat(head(k1024, 3600, true), {"--", "/worker", "--decode"})},
      {"video-decode", spec::VideoDecode{true},
       concat(head(k1024, 3600, true), {"--", "/worker", "--decode-vaapi"})},
      {"rtc", spec::Rtc{}, concat(head(k1024, 3600, true), {"--", "/worker", "--call"})},
      {"call-keys", spec::CallKeys{},
       concat(head(k1024, 3600, false), {"--", "/worker", "--call-keys"})},
      {"storage", spec::Storage{"/home/u/data"},
       concat(head(k1024, std::nullopt, false), {"--bind", "/home/u/data", "/data", "--", "/worker",
                                                 "--database", "/data/history.sqlite3"})},
      {"crypto", spec::Crypto{"/home/u/data"},
       concat(head(k1024, std::nullopt, false),
              {"--bind", "/home/u/data", "/data", "--", "/worker", "--data", "/data"})},
      {"media", spec::Media{},
       concat(concat(head(k1024, std::nullopt, true), kAudioNoRuntime),
              {"--", "/worker", "--live"})},
      {"call-audio", spec::CallAudio{},
       concat(concat(head(k1024, std::nullopt, true), kAudioNoRuntime),
              {"--", "/worker", "--call-audio"})},
      {"transfer", spec::Transfer{},
       concat(head(k1024, std::nullopt, false),
              {"--share-net", "--ro-bind", "/etc/resolv.conf", "/etc/resolv.conf", "--ro-bind",
               "/etc/hosts", "/etc/hosts", "--ro-bind", "/etc/ssl/certs", "/etc/ssl/certs",
               "--ro-bind", "/usr/share/ca-certificates", "/usr/share/ca-certificates", "--",
               "/worker"})},
      {"transfer", spec::Transfer{"/home/u/offer.txt"},
       concat(head(k1024, std::nullopt, false), {"--share-net",
                                                 "--ro-bind",
                                                 "/etc/resolv.conf",
                                                 "/etc/resolv.conf",
                                                 "--ro-bind",
                                                 "/etc/hosts",
                                                 "/etc/hosts",
                                                 "--ro-bind",
                                                 "/etc/ssl/certs",
                                                 "/etc/ssl/certs",
                                                 "--ro-bind",
                                                 "/usr/share/ca-certificates",
                                                 "/usr/share/ca-certificates",
                                                 "--ro-bind",
                                                 "/home/u/offer.txt",
                                                 "/input",
                                                 "--",
                                                 "/worker",
                                                 "--file",
                                                 "/input"})},
  };
  const FakeHost host;
  std::vector<bool> seen(kSandboxKindCount);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_name(c.spec), c.name);
    seen[c.spec.index()] = true;
    auto command = build_command(FakeHost::kWorker, c.spec, host);
    ASSERT_TRUE(command) << command.error().debug();
    EXPECT_EQ(command->program, "/usr/bin/prlimit");
    EXPECT_EQ(command->args, c.expected);
    // Variables travel as --setenv options; the environment of prlimit itself stays empty.
    EXPECT_TRUE(command->env.empty());
  }
  // Fails when a kind has no row, so a newly added kind must be given one above.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kSandboxKindCount);
}

TEST(BuildCommand, AudioBindsFollowTheRuntimeFolderAndDevices) {
  FakeHost host;
  host.set_env("XDG_RUNTIME_DIR", "/run/user/1000");
  // audio() looks at the link count and not at the type, so Other will do for the socket.
  host.add("/run/user/1000/pipewire-0", {FileType::Other, 1});
  host.add("/run/user/1000/pulse", {FileType::Directory, 0});  // no links: left out
  host.add_dir("/dev/snd");
  host.add_dir("/sys/devices");
  host.add_dir("/usr/share/alsa");
  // PULSE_SOURCE stays unset and must not appear, which shows that variables are forwarded one by
  // one.
  host.set_env("PULSE_SINK", "speakers");
  host.set_env("MARVEK_AUDIO_BACKEND", "alsa");
  auto command = build_command(FakeHost::kWorker, spec::Media{}, host);
  ASSERT_TRUE(command);
  // The order is part of the check: folders, the socket, /dev/snd, the existing read-only paths,
  // then the fixed variables and the forwarded ones. /sys/class/sound, /proc/asound and
  // /usr/share/pipewire do not exist on this host and leave no trace.
  EXPECT_EQ(command->args, concat(head(k1024, std::nullopt, true), {"--dir",
                                                                    "/run/audio",
                                                                    "--dir",
                                                                    "/run/audio/pulse",
                                                                    "--ro-bind",
                                                                    "/run/user/1000/pipewire-0",
                                                                    "/run/audio/pipewire-0",
                                                                    "--dev-bind",
                                                                    "/dev/snd",
                                                                    "/dev/snd",
                                                                    "--ro-bind",
                                                                    "/sys/devices",
                                                                    "/sys/devices",
                                                                    "--ro-bind",
                                                                    "/usr/share/alsa",
                                                                    "/usr/share/alsa",
                                                                    "--setenv",
                                                                    "XDG_RUNTIME_DIR",
                                                                    "/run/audio",
                                                                    "--setenv",
                                                                    "PULSE_SERVER",
                                                                    "unix:/run/audio/pulse/native",
                                                                    "--setenv",
                                                                    "PULSE_SINK",
                                                                    "speakers",
                                                                    "--setenv",
                                                                    "MARVEK_AUDIO_BACKEND",
                                                                    "alsa",
                                                                    "--",
                                                                    "/worker",
                                                                    "--live"}));
}

// The timing trace reaches the media kind only when switched on with exactly "1"; the
// call-audio kind never gets it.
TEST(BuildCommand, TimingTraceIsForwardedToTheMediaKindOnlyForOne) {
  const Args media_tail = {"--", "/worker", "--live"};
  const Args call_tail = {"--", "/worker", "--call-audio"};
  const Args plain = concat(head(k1024, std::nullopt, true), kAudioNoRuntime);
  const Args traced = concat(plain, {"--setenv", "MARVEK_AUDIO_TIMING", "1"});
  struct Case {
    std::optional<std::string> value;
    SandboxSpec spec;
    Args expected;
  };
  // "01", "1 " and "true" rule out a numeric, trimmed or boolean reading; the launcher compares
  // the whole string. The last row switches the trace on for call audio and still expects the
  // plain list.
  const std::vector<Case> cases = {
      {"1", spec::Media{}, concat(traced, media_tail)},
      {std::nullopt, spec::Media{}, concat(plain, media_tail)},
      {"0", spec::Media{}, concat(plain, media_tail)},
      {"01", spec::Media{}, concat(plain, media_tail)},
      {"1 ", spec::Media{}, concat(plain, media_tail)},
      {"true", spec::Media{}, concat(plain, media_tail)},
      {"", spec::Media{}, concat(plain, media_tail)},
      {"1", spec::CallAudio{}, concat(plain, call_tail)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)") + " " + std::string(kind_name(c.spec)));
    // A new host for each row keeps the variable of one row out of the next.
    FakeHost host;
    if (c.value) host.set_env("MARVEK_AUDIO_TIMING", *c.value);
    auto command = build_command(FakeHost::kWorker, c.spec, host);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->args, c.expected);
    EXPECT_TRUE(command->env.empty());
  }
}

const Args kGpu = {"--ro-bind",
                   "/sys/devices/pci0000:00/0000:00:02.0",
                   "/sys/devices/pci0000:00/0000:00:02.0",
                   "--symlink",
                   "/sys/devices/pci0000:00/0000:00:02.0/drm/renderD128",
                   "/sys/class/drm/renderD128",
                   "--symlink",
                   "/sys/devices/pci0000:00/0000:00:02.0/drm/renderD128",
                   "/sys/dev/char/226:128",
                   "--dir",
                   "/sys/bus/pci",
                   "--dev-bind",
                   "/dev/dri/renderD128",
                   "/dev/dri/renderD128",
                   "--setenv",
                   "MARVEK_VIDEO_VAAPI",
                   "1",
                   "--setenv",
                   "MALLOC_ARENA_MAX",
                   "2",
                   "--setenv",
                   "GST_PLUGIN_SYSTEM_PATH_1_0",
                   "",
                   "--setenv",
                   "GST_PLUGIN_PATH_1_0",
                   "",
                   "--setenv",
                   "GST_REGISTRY",
                   "/tmp/gst-registry",
                   "--setenv",
                   "GST_REGISTRY_FORK",
                   "no",
                   "--dir",
                   "/run/marvek-va",
                   "--ro-bind",
                   "/nix/store/abc-intel/lib/dri/iHD_drv_video.so",
                   "/run/marvek-va/iHD_drv_video.so",
                   "--setenv",
                   "LIBVA_DRIVERS_PATH",
                   "/run/marvek-va"};

TEST(BuildCommand, GpuPartForCaptureAndDecode) {
  FakeHost host;
  host.add_gpu();
  host.add_dir("/usr/share/pipewire");

  // The capture's own options come before the GPU part: the PipeWire folder, the node number 42 as
  // text, then kGpu.
  auto capture = build_command(FakeHost::kWorker, spec::VideoCapture{true, 42}, host);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->args, concat(concat(head(k1024, 3600, true),
                                         {"--ro-bind", "/usr/share/pipewire", "/usr/share/pipewire",
                                          "--setenv", "MARVEK_VIDEO_NODE", "42"}),
                                  concat(kGpu, {"--", "/worker", "--encode", "--capture"})));

  auto decode = build_command(FakeHost::kWorker, spec::VideoDecode{true}, host);
  ASSERT_TRUE(decode);
  EXPECT_EQ(decode->args,
            concat(concat(head(k1024, 3600, true), kGpu), {"--", "/worker", "--decode-vaapi"}));

  // The GPU flag is what asks for it.
  auto plain = build_command(FakeHost::kWorker, spec::VideoCapture{false, std::nullopt}, host);
  ASSERT_TRUE(plain);
  // In a capture command --dev-bind can come from gpu() alone, so its absence shows that gpu()
  // added nothing. The plain --dev option of every command is a different element and does not
  // match.
  EXPECT_THAT(plain->args, ::testing::Not(::testing::Contains("--dev-bind")));
}

TEST(BuildCommand, GpuPartLeftOutForAnUnexpectedNode) {
  // The worker is still told --decode-vaapi, as worker_args goes by the request and not by what
  // gpu() found.
  const Args expected = concat(head(k1024, 3600, true), {"--", "/worker", "--decode-vaapi"});
  struct Case {
    const char* name;
    void (*change)(FakeHost&);
  };
  const Case cases[] = {
      {"wrong device number",
       [](FakeHost& h) {
         h.add("/dev/dri/renderD128", {FileType::CharDevice, 1, 226, 129});
       }},
      {"symbolic link at the node",
       [](FakeHost& h) {
         // The target has the right type and numbers, so gpu() would accept the node if it
         // followed the link.
         h.add("/tmp/elsewhere", {FileType::CharDevice, 1, 226, 128});
         h.add_symlink("/dev/dri/renderD128", "/tmp/elsewhere");
       }},
      {"no node", [](FakeHost& h) { h.remove("/dev/dri/renderD128"); }},
      {"node outside its device",
       [](FakeHost& h) {
         // The device stays /sys/devices/pci0000:00/0000:00:02.0, a plain text prefix of this
         // path; the x after it makes within() refuse.
         h.set_canonical("/sys/dev/char/226:128", "/sys/devices/pci0000:00/0000:00:02.0x/drm");
       }},
      {"device outside /sys/devices",
       [](FakeHost& h) {
         // The node lies inside its device here, so the first half of the check holds and the
         // /sys/devices half has to refuse: the next character after that base is X.
         h.set_canonical("/sys/dev/char/226:128", "/sys/devicesX/card/drm/renderD128");
         h.set_canonical("/sys/dev/char/226:128/device", "/sys/devicesX/card");
       }},
      {"no sysfs entry", [](FakeHost& h) { h.remove("/sys/dev/char/226:128/device"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.add_gpu();
    // Applied to a complete GPU, so that the changed entry is the sole reason for leaving the part
    // out.
    c.change(host);
    auto command = build_command(FakeHost::kWorker, spec::VideoDecode{true}, host);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->args, expected);
  }
}

TEST(BuildCommand, MathEngineIsBoundResolvedOrMissing) {
  FakeHost host;
  host.add_file("/usr/lib/nodejs/node");
  // Both links are made after their targets, whose entries they copy. The test expects the
  // resolved places, which appear only if build_command resolves before it binds.
  host.add_symlink("/usr/bin/node", "/usr/lib/nodejs/node");
  host.add_dir("/src/tools/engine");
  host.add_symlink("/opt/marvek/marvek-math-engine", "/src/tools/engine");
  auto command = build_command(FakeHost::kWorker, spec::Math{}, host);
  ASSERT_TRUE(command);
  EXPECT_THAT(command->args,
              ::testing::IsSupersetOf({"/usr/lib/nodejs/node", "/src/tools/engine"}));

  struct Case {
    const char* name;
    const char* remove;
    const char* missing;
  };
  // One plain machine per case loses one path. node is sought like the other tools and the engine
  // beside the worker, and both are reported by the name that was looked for.
  for (const Case c : {Case{"no node", "/usr/bin/node", "node"},
                       Case{"no engine", "/opt/marvek/marvek-math-engine", "marvek-math-engine"}}) {
    SCOPED_TRACE(c.name);
    FakeHost plain;
    plain.remove(c.remove);
    auto missing = build_command(FakeHost::kWorker, spec::Math{}, plain);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), SandboxError::Kind::MissingSandboxHelper);
    EXPECT_EQ(missing.error().tool(), c.missing);
  }
  FakeHost file_engine;
  file_engine.remove("/opt/marvek/marvek-math-engine");
  // The path exists and resolves but is a regular file, so the folder check has to refuse it.
  file_engine.add_file("/opt/marvek/marvek-math-engine");
  EXPECT_FALSE(build_command(FakeHost::kWorker, spec::Math{}, file_engine));
}

TEST(BuildCommand, UnresolvablePathsAreIoErrors) {
  FakeHost host;
  struct Case {
    const char* name;
    fs::path worker;
    SandboxSpec spec;
  };
  // The worker is resolved before the kind's own paths, so the first row fails there although node
  // and engine are present. The others have a good worker and fail in the branch of their kind.
  const Case cases[] = {
      {"worker", "/opt/marvek/missing", spec::Math{}},
      {"data directory", FakeHost::kWorker, spec::Storage{"/home/u/nothing"}},
      {"input file", FakeHost::kWorker, spec::Transfer{"/home/u/gone.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = build_command(c.worker, c.spec, host);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().kind(), SandboxError::Kind::Io);
    EXPECT_EQ(command.error().io_error().kind(), IoErrorKind::NotFound);
  }
  // A NUL byte never reaches the system, where it would cut the path short.
  auto nul = system_host().canonical(std::string("/usr/lib\0/x", 11));
  // The explicit length of 11 counts the NUL and the two characters after it; without it the
  // string would stop at "/usr/lib", a path that may well resolve.
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), IoErrorKind::InvalidInput);
}

TEST(FindSandboxHelper, SearchOrder) {
  FakeHost host;
  host.set_env("PATH", "/usr/local/bin:/usr/bin");
  host.add_dir("/usr/local/bin/prlimit");  // a folder is skipped
  EXPECT_EQ(find_sandbox_helper("prlimit", host).value(), "/usr/bin/prlimit");

  host.add_file("/opt/marvek/prlimit");  // next to the program wins over PATH
  EXPECT_EQ(find_sandbox_helper("prlimit", host).value(), "/opt/marvek/prlimit");
}

TEST(FindSandboxHelper, RelativeAndEmptyPathEntriesAreNeverSearched) {
  // With these values no entry that starts with a slash leads to prlimit; the single absolute one,
  // /nowhere, holds nothing.
  for (const char* path : {"", ":", "bin", ".:bin:", "::/nowhere"}) {
    SCOPED_TRACE(path);
    FakeHost host;
    host.set_env("PATH", path);
    // These are the names that joining an empty, "bin" or "." entry would give, so a search of
    // relative entries would find a file and the test would fail.
    host.add_file("prlimit");
    host.add_file("bin/prlimit");
    host.add_file("./prlimit");
    auto found = find_sandbox_helper("prlimit", host);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), SandboxError::Kind::MissingSandboxHelper);
    EXPECT_EQ(found.error().message(), "required sandbox helper prlimit is unavailable");
  }
  FakeHost unset;
  unset.unset_env("PATH");
  unset.add_file("prlimit");
  EXPECT_FALSE(find_sandbox_helper("prlimit", unset));
}

TEST(FindSandboxHelper, BuildCommandLooksForBwrapOnlyAfterPrlimit) {
  FakeHost host;
  host.remove("/usr/bin/prlimit");
  host.remove("/usr/bin/bwrap");
  auto command = build_command(FakeHost::kWorker, spec::Math{}, host);
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().tool(), "prlimit");

  host.add_file("/usr/bin/prlimit");
  command = build_command(FakeHost::kWorker, spec::Math{}, host);
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().message(), "required sandbox helper bwrap is unavailable");
  EXPECT_EQ(command.error().debug(), "MissingSandboxHelper(\"bwrap\")");
}

TEST(WorkerPath, JoinsTheProgramFolder) {
  FakeHost host;
  EXPECT_EQ(worker_path("marvek-math-worker", host).value(), "/opt/marvek/marvek-math-worker");
  // A bare name has no parent folder to join onto, which worker_path reports as an error instead
  // of returning a relative path.
  host.set_executable("marvek");
  auto none = worker_path("marvek-math-worker", host);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(none.error().message(), "executable has no directory");

  // The real program's folder.
  EXPECT_EQ(worker_path("x").value(), fs::read_symlink("/proc/self/exe").parent_path() / "x");
}

TEST(Availability, NeedsRegularFilesWhereTheValuesSaySo) {
  FakeHost host;
  EXPECT_FALSE(detail::find_call_workers(host));
  EXPECT_FALSE(detail::find_media_worker(host));
  EXPECT_TRUE(detail::find_transfer_worker(host));  // the file is not examined

  host.add_file("/opt/marvek/marvek-rtc-worker");
  // A folder under the video worker's name must not count, so the RTC worker alone gives nothing.
  host.add_dir("/opt/marvek/marvek-video-worker");
  host.add_file("/opt/marvek/real-media");
  host.add_symlink("/opt/marvek/marvek-media-worker", "/opt/marvek/real-media");
  EXPECT_FALSE(detail::find_call_workers(host));
  // The link counts as a regular file because its target is one, yet the value is the path beside
  // the program, not the target.
  EXPECT_EQ(detail::find_media_worker(host).value(), "/opt/marvek/marvek-media-worker");
  host.add_file("/opt/marvek/marvek-video-worker");
  auto call = detail::find_call_workers(host);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->rtc, "/opt/marvek/marvek-rtc-worker");
  EXPECT_EQ(call->video, "/opt/marvek/marvek-video-worker");

  // The one way for the transfer worker to be unavailable is that its path cannot be formed.
  host.set_executable("marvek");
  EXPECT_FALSE(detail::find_transfer_worker(host));
}

// The real file system: links are resolved and sockets in the runtime folder are bound.
TEST(BuildCommand, RealMachineResolvesLinksAndFindsSockets) {
  TempDir dir;
  const fs::path real = dir.path() / "real-worker";
  std::ofstream(real) << "x";
  fs::create_directory(dir.path() / "links");
  fs::create_symlink(real, dir.path() / "links" / "worker");
  const fs::path runtime = dir.path() / "runtime";
  fs::create_directories(runtime / "pulse");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (runtime / "pipewire-0").string();
  // sun_path has a fixed size; being strictly shorter leaves room for the terminating zero, which
  // the zeroed addr supplies.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // bind creates the socket file, and the file remains after the descriptor is closed; audio()
  // only needs the entry, not a listener.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  OverlayHost host;
  host.set_env("XDG_RUNTIME_DIR", runtime.string());
  host.set_env("PATH", "/usr/bin:/bin");
  auto command = build_command(dir.path() / "links" / "worker", spec::CallAudio{}, host);
  // Machines without prlimit or bwrap skip the test; any other error still fails below.
  if (!command && command.error().kind() == SandboxError::Kind::MissingSandboxHelper) {
    GTEST_SKIP() << command.error().message();
  }
  ASSERT_TRUE(command) << command.error().debug();
  const Args& a = command->args;
  auto find = [&](std::string_view value) { return std::find(a.begin(), a.end(), value); };
  // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
  const std::string canonical_real = fs::canonical(real).string();
  // The first "/worker" is the target of the bind, so the element before it is the source.
  auto worker = find("/worker");
  ASSERT_NE(worker, a.end());
  EXPECT_EQ(*(worker - 1), canonical_real);
  auto pipewire = find("/run/audio/pipewire-0");
  ASSERT_NE(pipewire, a.end());
  EXPECT_EQ(*(pipewire - 1), sock_path);
  auto pulse = find("/run/audio/pulse");  // first the folder that is always made
  ASSERT_NE(pulse, a.end());
  EXPECT_EQ(*(pulse - 1), "--dir");
  // The second one is the target of the bind from the runtime folder; searching from pulse + 1
  // steps over the --dir.
  pulse = std::find(pulse + 1, a.end(), "/run/audio/pulse");
  ASSERT_NE(pulse, a.end());
  EXPECT_EQ(*(pulse - 1), (runtime / "pulse").string());
}

}  // namespace
}  // namespace marvek::sandbox

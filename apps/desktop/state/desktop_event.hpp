#pragma once

// What the Desktop's own background work reports to the UI thread, one record per finished job,
// on the Desktop event channel (64 slots). The kinds, in variant order: a fetched link preview,
// an audio-check report, an update step, a checked server icon, a content-worker reply, a
// prepared attachment, and three call notices.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/records/content.hpp"

namespace marvek::desktop::state {

using ipc::records::Block;

// An RGBA picture as Base64 text.
struct RgbaImage {
  std::string rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The composer's link-preview card as its starter built it; the background work passes it back
// unchanged apart from the thumbnail.
struct LinkPreviewCard {
  std::string url;
  std::string title;
  std::string description;
  std::uint32_t image_width = 0;  // as the card declares it
  std::uint32_t image_height = 0;
  friend bool operator==(const LinkPreviewCard&, const LinkPreviewCard&) = default;
};

namespace audio_check {
struct Level {
  std::uint64_t check_id = 0;
  std::uint64_t value = 0;
  std::uint8_t outcome = 0;
};
struct Devices {
  std::vector<std::pair<std::string, std::string>> inputs;
  std::vector<std::pair<std::string, std::string>> outputs;
  std::optional<std::string> texts[5];
};
struct Error {
  std::optional<std::string> text;
};
struct EchoResult {
  std::uint8_t tag = 0;
  std::vector<double> values;
};
struct Reset {};
}  // namespace audio_check
using AudioCheckReport = std::variant<audio_check::Level, audio_check::Devices, audio_check::Error,
                                      audio_check::EchoResult, audio_check::Reset>;

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
struct UpdateArtifact {
  std::string name;
  std::string url;
  std::vector<std::uint8_t> digest;
  std::uint64_t size = 0;
  friend bool operator==(const UpdateArtifact&, const UpdateArtifact&) = default;
};
// An offered update.
struct AvailableUpdate {
  std::vector<UpdateArtifact> artifacts;
  std::optional<std::string> notes;
  SemanticVersion version;
  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

namespace update_status {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Installed {};
struct Failed {
  std::string text;
};
}  // namespace update_status
using UpdateStatus =
    std::variant<update_status::Idle, update_status::Checking, update_status::UpToDate,
                 AvailableUpdate, update_status::Downloading, update_status::Installed,
                 update_status::Failed>;

namespace update_report {
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Installed {};
struct InstallFailed {
  std::string text;
};
struct UpToDate {};
struct CheckFailed {
  std::string text;
};
struct CheckResult {
  std::variant<UpToDate, CheckFailed, AvailableUpdate> result;
};
}  // namespace update_report
using UpdateReport = std::variant<update_report::Progress, update_report::Installed,
                                  update_report::InstallFailed, update_report::CheckResult>;

// What an attachment's preparation came to: the worker's fit (a message carrying the re-encoded
// image, and its preview), a staged file, or a failure text.
namespace attachment_outcome {
struct Fitted {
  std::string message;
  Block preview;
};
struct Staged {
  std::filesystem::path path;
};
struct Failed {
  std::string text;
};
}  // namespace attachment_outcome
using AttachmentOutcome = std::variant<attachment_outcome::Fitted, attachment_outcome::Staged,
                                       attachment_outcome::Failed>;

namespace desktop_event {
struct LinkPreview {
  LinkPreviewCard card;
  std::optional<RgbaImage> image;
};
struct AudioCheck {
  AudioCheckReport report;
};
struct Update {
  UpdateReport report;
};
// A saved server's icon check, keyed by its bookmark id; only an image block carries an icon.
// `host` is the one the icon was fetched for: once the server's host has been edited, the
// result is dropped.
struct ServerIcon {
  std::string server_key;
  std::string host;
  std::optional<Block> item;
};
struct ContentReply {
  std::uint64_t request_id = 0;
  std::optional<std::vector<Block>> items;
};
struct AttachmentProcessed {
  std::uint64_t attachment_id = 0;
  AttachmentOutcome outcome;
};
struct CallLinkDone {
  std::uint64_t request_id = 0;
};
struct CallMedia {
  std::uint64_t generation = 0;
  std::uint8_t sub_kind = 0;
  std::uint8_t source = 0;  // 0 camera, 1 screen
  std::uint8_t option = 0;
  std::uint8_t second = 0;
  std::optional<std::string> text;
};
struct CallEnded {
  std::uint64_t generation = 0;
  std::variant<std::string, bool> end;  // an error text, or the completed flag
};
}  // namespace desktop_event

using DesktopEvent =
    std::variant<desktop_event::LinkPreview, desktop_event::AudioCheck, desktop_event::Update,
                 desktop_event::ServerIcon, desktop_event::ContentReply,
                 desktop_event::AttachmentProcessed, desktop_event::CallLinkDone,
                 desktop_event::CallMedia, desktop_event::CallEnded>;

}  // namespace marvek::desktop::state

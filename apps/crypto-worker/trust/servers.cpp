/*
 * Edits the per-server records in the identity state and compares verified label histories with
 * what this device remembers. Opening a server fixes its descriptor and account; bindings then
 * fill the published list, against which the account monitor measures each later version. Both
 * monitors resume from a stored checkpoint and move it only after a pass without a finding. A
 * history that conflicts with the checkpoint becomes a misbehaviour, while a foreign value after
 * it becomes an alarm, and server_alarms reports either one.
 */
#include "crypto-worker/trust/servers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::trust {
namespace {

using state::ByteString;
using state::ServerState;

constexpr std::size_t kAccountIdBytes = 16;
constexpr std::uint16_t kAccountFormat = 2;

// The four-iterator form also compares the lengths, so a prefix does not count as equal.
bool same(const ByteString& a, ByteView b) {
  return std::equal(a.bytes.begin(), a.bytes.end(), b.begin(), b.end());
}

bool is_published(const ServerState& server, ByteView encoded) {
  return std::any_of(server.published.begin(), server.published.end(),
                     [&](const ByteString& entry) { return same(entry, encoded); });
}

// Newest first, never empty, numbered consecutively.
Result<void, TrustError> check_history(std::span<const LabelVersion> history) {
  // The version test keeps the subtraction below from wrapping: three entries need a newest
  // version of at least 2, since they are numbered 2, 1, 0 at the lowest.
  if (history.empty() || history.front().version < history.size() - 1) {
    return fail(TrustError::of(TrustError::Kind::BadHistory));
  }
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].version != history.front().version - i) {
      return fail(TrustError::of(TrustError::Kind::BadHistory));
    }
  }
  return {};
}

// The entry of `version`, which lies between the oldest and the newest.
const LabelVersion& at_version(std::span<const LabelVersion> history, std::uint64_t version) {
  // With newest version 7, version 5 is at index 2. A version outside the history would index past
  // the span, so callers check the range first.
  return history[static_cast<std::size_t>(history.front().version - version)];
}

// A finding is a successful answer, not an error: the record keeps a copy and the caller gets the
// same text.
MonitorAnswer contradiction(ServerState& server, std::string finding) {
  record_contradiction(server, finding);
  return finding;
}

}  // namespace

// The key-transparency client's own sentences, so that a finding reads the same whichever check
// made it.
std::string went_back_text(std::uint64_t from, std::uint64_t to) {
  return kt::KtError::label_rollback(from, to).message();
}

std::string changed_version_text(std::uint64_t version) {
  return kt::KtError::version_changed(version).message();
}

std::string unmade_value_text(std::uint64_t version, std::uint64_t epoch) {
  return kt::KtError::own_key_changed(version, epoch).message();
}

Result<ServerState*, TrustError> open_server(state::State& state, std::string_view key,
                                             const OpenServer& open) {
  auto it = state.servers.find(std::string(key));
  if (it == state.servers.end()) {
    if (state.servers.size() >= state::kMaxServers) {
      return fail(TrustError::of(TrustError::Kind::TooManyServers));
    }
    it = state.servers.emplace(std::string(key), ServerState{}).first;
  }
  ServerState& server = it->second;
  // An empty stored descriptor marks a record that has not accepted one yet. On a mismatch the
  // return comes before the label, account and registration are touched.
  if (!server.descriptor.bytes.empty() && !same(server.descriptor, open.descriptor)) {
    server.misbehaviour = std::string(kDescriptorChanged);
    return fail(TrustError::of(TrustError::Kind::DescriptorChanged));
  }
  server.descriptor.bytes.assign(open.descriptor.begin(), open.descriptor.end());
  server.label = open.label;
  // The fields cleared here were all gathered for the old account and would raise false findings
  // against the new one. The heads, contacts, misbehaviour and evidence stay.
  if (!same(server.account, open.account)) {
    server.account.bytes.assign(open.account.begin(), open.account.end());
    server.statement.bytes.clear();
    server.published.clear();
    server.checkpoint.reset();
    server.alarm.reset();
    server.labels.clear();
  }
  // The number's checkpoint is stored under the plain key "reg", so without the clearing a new
  // number's history would be compared with the old number's checkpoint.
  if (server.registration != open.registration) {
    server.registration = open.registration;
    server.labels.clear();
  }
  return &server;
}

Result<ServerState*, TrustError> find_server(state::State& state, std::string_view key) {
  auto it = state.servers.find(std::string(key));
  if (it == state.servers.end()) return fail(TrustError::of(TrustError::Kind::NotConnected));
  return &it->second;
}

Result<void, TrustError> forget_server(state::State& state, std::string_view key) {
  if (state.servers.erase(std::string(key)) == 0) {
    return fail(TrustError::of(TrustError::Kind::NotConnected));
  }
  return {};
}

std::vector<kt::SignedHead> usable_heads(const ServerState& server) {
  std::vector<kt::SignedHead> heads;
  for (const auto& entry : server.heads) {
    // The size limit comes first, so an oversized entry never reaches the decoder.
    if (entry.bytes.size() > state::kMaxSignedHeadBytes) continue;
    auto head = kt::codec::decode_signed_head(entry.bytes);
    if (head) heads.push_back(std::move(*head));
  }
  return heads;
}

void await_audit(ServerState& server, ByteView head) {
  server.target.bytes.assign(head.begin(), head.end());
}

void set_verified_heads(ServerState& server, std::vector<ByteString> heads) {
  server.heads = std::move(heads);
}

void complete_audit(ServerState& server, std::vector<ByteString> heads) {
  server.heads = std::move(heads);
  server.target.bytes.clear();
}

Result<void, TrustError> bind_account(ServerState& server, ByteString statement, ByteView value) {
  if (server.account.bytes.size() != kAccountIdBytes) {
    return fail(TrustError::of(TrustError::Kind::GuestCannotBind));
  }
  server.statement = std::move(statement);
  // Removing an equal entry first keeps the list free of duplicates and makes the last entry the
  // latest binding, which monitor_own_account relies on.
  std::erase_if(server.published, [&](const ByteString& entry) { return same(entry, value); });
  server.published.push_back(ByteString{Bytes(value.begin(), value.end())});
  // The list grows by at most one entry per call, so dropping the front one is enough to restore
  // the limit.
  if (server.published.size() > state::kMaxPublished)
    server.published.erase(server.published.begin());
  return {};
}

Result<void, TrustError> check_publication(const ServerState& server, ByteView value) {
  if (!is_published(server, value)) return fail(TrustError::of(TrustError::Kind::UnmadeBinding));
  return {};
}

Result<MonitorAnswer, TrustError> monitor_own_account(ServerState& server,
                                                      std::span<const LabelVersion> history,
                                                      std::uint64_t now_ms) {
  if (server.account.bytes.size() != kAccountIdBytes) {
    return fail(TrustError::of(TrustError::Kind::AccountIdLength));
  }
  MARVEK_TRY_VOID(check_history(history));
  const LabelVersion& newest = history.front();
  const LabelVersion& oldest = history.back();
  auto published = [&](const LabelVersion& v) {
    return is_published(server, encode_directory_value(v.value));
  };

  std::uint64_t start = 0;
  if (server.checkpoint) {
    auto value = decode_directory_value(server.checkpoint->value.bytes);
    if (!value) return fail(std::move(value).error());
    const std::uint64_t version = server.checkpoint->version;
    // Must come before at_version, whose unsigned subtraction would wrap for a version above the
    // newest.
    if (version > newest.version) {
      return contradiction(server, went_back_text(version, newest.version));
    }
    if (version < oldest.version) return contradiction(server, changed_version_text(version));
    const LabelVersion& held = at_version(history, version);
    // The version held at the checkpoint must still have the same epoch and value; a difference in
    // either means that the server rewrote an entry already seen.
    if (held.epoch != server.checkpoint->epoch || held.value != *value) {
      return contradiction(server, changed_version_text(version));
    }
    start = version;
  } else {
    // Without a checkpoint the check starts at the oldest value this device published: the
    // versions before it (another identity's, before a reinstall or a linked device's first
    // binding) prove nothing against the server.
    const auto first = std::find_if(history.rbegin(), history.rend(), published);
    // Nothing in the history came from this device, so there is nothing to compare. No checkpoint
    // is stored, and the next call searches again.
    if (first == history.rend()) return MonitorAnswer(Progress{newest.version, false});
    start = first->version;
  }

  // Oldest to newest, the versions after the starting one.
  const std::size_t after = std::min<std::uint64_t>(newest.version - start, history.size());
  // Index 0 is the newest, so counting down visits the versions in ascending order. With newest 7
  // and start 4, after is 3 and the indices 2, 1, 0 are versions 5, 6, 7; the alarm thus names the
  // earliest foreign one.
  for (std::size_t i = after; i-- > 0;) {
    const LabelVersion& v = history[i];
    if (!published(v)) {
      std::string alarm = fmt::format(
          "Someone else's key was bound to your account on this server ({}). If this wasn't you, "
          "the server or someone with access to it is impersonating you.",
          unmade_value_text(v.version, v.epoch));
      // The checkpoint stays where it was, so the next check meets the same version and raises the
      // alarm again, even after the user dismissed it.
      server.alarm = alarm;
      return MonitorAnswer(std::move(alarm));
    }
  }

  Bytes encoded = encode_directory_value(newest.value);
  // False when the newest value is one this device published earlier but not its latest binding.
  const bool latest = !server.published.empty() && same(server.published.back(), encoded);
  server.checkpoint =
      state::Checkpoint{newest.version, newest.epoch, ByteString{std::move(encoded)}};
  server.last_monitor_ms = now_ms;
  return MonitorAnswer(Progress{newest.version, latest});
}

Result<MonitorAnswer, TrustError> monitor_own_label(ServerState& server,
                                                    const std::optional<std::string>& name,
                                                    std::span<const LabelVersion> history) {
  if (server.account.bytes.size() != kAccountIdBytes) {
    return fail(TrustError::of(TrustError::Kind::AccountIdLength));
  }
  if (!server.registration) return fail(TrustError::of(TrustError::Kind::NoRegistration));
  std::string label, shown;
  if (name) {
    std::string lower = unicode::to_lower_text(*name);
    if (lower != server.registration->second) {
      return fail(TrustError::of(TrustError::Kind::NotOurName));
    }
    if (lower.empty() || lower.size() > kMaxLabelNameBytes) {
      return fail(TrustError::of(TrustError::Kind::NameTooLong));
    }
    // The prefix keeps the two kinds of label apart: a user named "reg" gets the key "name:reg",
    // not the number's "reg".
    label = "name:" + lower;
    shown = fmt::format("your name {:?}", lower);
  } else {
    label = "reg";
    shown = fmt::format("your registration number #{}", server.registration->first);
  }
  MARVEK_TRY_VOID(check_history(history));
  const LabelVersion& newest = history.front();
  const LabelVersion& oldest = history.back();
  auto binds = [&](const LabelVersion& v) {
    return v.value.format == kAccountFormat && v.value.data == server.account.bytes;
  };

  std::uint64_t start = 0;
  if (const auto entry = server.labels.find(label); entry != server.labels.end()) {
    const std::uint64_t version = entry->second.version;
    // The range tests must stay in front, because at_version is only valid between the oldest and
    // newest versions.
    const bool held = version >= oldest.version && version <= newest.version &&
                      at_version(history, version).epoch == entry->second.epoch &&
                      binds(at_version(history, version));
    if (!held) return contradiction(server, changed_version_text(version));
    start = version;
  } else {
    if (!binds(newest)) return MonitorAnswer(Progress{newest.version, false});
    // Finds the unbroken run of own bindings that ends at the newest version. If versions 5, 4 and
    // 3 bind this account and 2 does not, run reaches 2 and start is 3. The loop below then sees
    // only own bindings, so an alarm can arise only when a checkpoint existed.
    std::size_t run = 0;
    while (run + 1 < history.size() && binds(history[run + 1])) ++run;
    start = history[run].version;
  }

  for (std::size_t i = static_cast<std::size_t>(newest.version - start); i-- > 0;) {
    const LabelVersion& v = history[i];
    if (!binds(v)) {
      std::string alarm = fmt::format(
          "The server bound {} to another account (version {} at epoch {}). People who look you "
          "up by it would reach someone else.",
          shown, v.version, v.epoch);
      server.alarm = alarm;
      return MonitorAnswer(std::move(alarm));
    }
  }
  server.labels[label] = state::LabelCheckpoint{newest.version, newest.epoch};
  return MonitorAnswer(Progress{newest.version, true});
}

void record_contradiction(ServerState& server, std::string finding,
                          std::optional<ByteString> evidence) {
  server.misbehaviour = std::move(finding);
  // When the list is full the new evidence is dropped and the older entries stay, but the finding
  // text is replaced all the same.
  if (evidence && server.evidence.size() < state::kMaxEvidence) {
    server.evidence.push_back(std::move(*evidence));
  }
}

void record_alias(ServerState& server, std::uint32_t number, std::string_view account_hex) {
  auto it = server.aliases.find(number);
  if (it == server.aliases.end()) {
    if (server.aliases.size() < state::kMaxAliases) {
      server.aliases.emplace(number, std::string(account_hex));
    }
    return;
  }
  if (it->second == account_hex) return;
  it->second = std::string(account_hex);
  // The alias already holds the new account here, so the notice goes to that account's contact and
  // the former account's contact is left alone.
  if (auto contact = server.contacts.find(it->second); contact != server.contacts.end()) {
    contact->second.notice = fmt::format(
        "The server now shows another account for this person (registration #{}). Treat them as "
        "someone new until you compare safety numbers.",
        number);
  }
}

Result<state::Contact*, TrustError> find_or_create_contact(ServerState& server,
                                                           std::string_view account_hex) {
  auto it = server.contacts.find(std::string(account_hex));
  if (it == server.contacts.end()) {
    // The limit applies only to new contacts; an existing one is still returned when the map is
    // full.
    if (server.contacts.size() >= state::kMaxContacts) {
      return fail(TrustError::of(TrustError::Kind::TooManyContacts));
    }
    it = server.contacts.emplace(std::string(account_hex), state::Contact{}).first;
  }
  return &it->second;
}

void dismiss_alarms(ServerState& server) {
  server.alarm.reset();
  server.misbehaviour.reset();
}

void add_linked_servers(state::State& state, std::span<const state::LinkedServer> servers) {
  for (const auto& linked : servers) {
    if (!kt::codec::decode_log_descriptor(linked.descriptor.bytes)) continue;
    if (!state.servers.contains(linked.key) && state.servers.size() >= state::kMaxServers) continue;
    ServerState server;
    server.label = linked.label;
    server.descriptor = linked.descriptor;
    server.account = linked.account;
    server.statement = linked.statement;
    // Replaces a whole existing record, including its heads, contacts and checkpoints. The new one
    // has no registration, so monitor_own_label fails with NoRegistration until open_server
    // supplies it.
    state.servers.insert_or_assign(linked.key, std::move(server));
  }
}

std::vector<ServerAlarm> server_alarms(const state::State& state) {
  std::vector<ServerAlarm> alarms;
  for (const auto& [key, server] : state.servers) {
    // Each server gives at most one entry; a misbehaviour hidden behind an alarm stays in the
    // record.
    if (server.alarm) {
      alarms.push_back({key, server.label, *server.alarm});
    } else if (server.misbehaviour) {
      alarms.push_back({key, server.label, *server.misbehaviour});
    }
  }
  return alarms;
}

}  // namespace marvek::crypto_worker::trust

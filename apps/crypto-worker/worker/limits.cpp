/*
 * Checks the sizes and simple ranges of a decoded request's fields and names the first one that
 * fails. check_request_limits visits the request with Check, whose overload for that kind combines
 * small helpers, each returning a label on failure and nothing on success. handle_request runs
 * this before dispatching and puts the label in its error reply. The checks only read the request
 * and keep no state.
 */
#include "crypto-worker/worker/limits.hpp"

#include <type_traits>

namespace marvek::crypto_worker::worker {
namespace {

namespace r = marvek::ipc::records::crypto::request;
namespace ca = marvek::ipc::records::crypto::call_action;
using Label = std::optional<std::string_view>;

// The size limits here are inclusive and are compared with size(), so a server key of 512 passes
// and one of 513 is refused.
constexpr std::size_t kServerKey = 512;
constexpr std::size_t kText512 = 512;
constexpr std::size_t kDeviceName = 64;
constexpr std::size_t kHead = 1'024;
// Equals 6 MiB; it bounds each proof field separately, so a contact lookup may carry three fields
// of this size.
constexpr std::size_t kProof = 6'291'456;
constexpr std::size_t kCheckpoint = 73'728;
// Equals 2 MiB, again for each field: a welcome and its tree may each reach it.
constexpr std::size_t kMlsMessage = 2'097'152;
constexpr std::size_t kCertificate = 8'192;
constexpr std::size_t kRecordEntries = 64;
constexpr std::size_t kKeyPackages = 32;
constexpr std::size_t kKeyPackage = 4'096;
constexpr std::size_t kSignal = 16'384;
constexpr std::size_t kWitnesses = 16;
constexpr std::size_t kWitnessKey = 4'096;

// Each test gives its label when its field fails; `first` keeps the earliest failure, so the
// argument order is the order in which the fields are checked.
template <class... Labels>
Label first(Labels... labels) {
  // The arguments are all evaluated before the call, so a failing check does not stop the later
  // ones from running. A check that depends on an earlier one, such as reading an optional's
  // content, therefore needs its own if statement. With results (none, "head", "audit") the answer
  // is "head".
  Label found;
  ((found = found ? found : labels), ...);
  return found;
}

template <class T>
Label at_most(const T& field, std::size_t bound, std::string_view label) {
  // The label is kept as a view, not copied. That works because callers pass string literals,
  // which live as long as the program.
  return field.size() > bound ? Label(label) : Label();
}
template <class T>
Label exactly_16(const T& field, std::string_view label) {
  return field.size() != 16 ? Label(label) : Label();
}
template <class T>
Label empty_or_16(const T& field, std::string_view label) {
  // Empty means the id was left out: sizes 0 and 16 pass, 15 and 17 fail.
  return !field.empty() && field.size() != 16 ? Label(label) : Label();
}
template <class T>
Label optional_at_most(const std::optional<T>& field, std::size_t bound, std::string_view label) {
  // An absent field passes; only a present one is measured.
  return field ? at_most(*field, bound, label) : Label();
}

Label server_key(const std::string& key) { return at_most(key, kServerKey, "server key"); }
Label account_id(const Bytes& id) { return exactly_16(id, "account id"); }
Label conversation_id(const Bytes& id) { return exactly_16(id, "conversation id"); }
Label idempotency_key(const Bytes& key) { return exactly_16(key, "idempotency key"); }
Label checkpoint(const std::optional<Bytes>& c) {
  return optional_at_most(c, kCheckpoint, "witnessed checkpoint");
}
Label key_packages(const std::vector<Bytes>& packages) {
  // The count is tested before the single sizes, and the two failures differ only in the plural.
  // At most 32 packages of 4,096 bytes pass, 131,072 bytes together. An empty list passes.
  if (packages.size() > kKeyPackages) return "key packages";
  for (const auto& p : packages) {
    if (p.size() > kKeyPackage) return "key package";
  }
  return {};
}
Label peer(std::uint64_t value) { return value == 0 ? Label("call peer") : Label(); }
Label signal(const Bytes& s) {
  // Unlike most sized fields here, a signal may not be empty: 1 to 16,384 bytes pass.
  return s.empty() || s.size() > kSignal ? Label("call signal") : Label();
}

Label action(const marvek::ipc::records::crypto::CallAction& a) {
  return std::visit(
      [](const auto& v) -> Label {
        using T = std::decay_t<decltype(v)>;
        // The host and the link are measured separately but share one label, so the error does not
        // tell which was too long.
        if constexpr (std::is_same_v<T, ca::OpenLink>) {
          return first(at_most(v.host, kText512, "call link"),
                       at_most(v.link, kText512, "call link"));
        } else if constexpr (std::is_same_v<T, ca::Publish> || std::is_same_v<T, ca::Subscribe> ||
                             std::is_same_v<T, ca::PeerLeft>) {
          return peer(v.peer);
        } else if constexpr (std::is_same_v<T, ca::KeyMessage> ||
                             std::is_same_v<T, ca::SendDirect>) {
          // The signal comes first, so a message with an empty signal and peer 0 is reported as
          // "call signal".
          return first(signal(v.signal), peer(v.peer));
        } else {
          // Other actions pass unchecked. A new action with fields to bound needs its own branch,
          // since the compiler will not ask for one.
          return {};
        }
      },
      a);
}

Label record(const marvek::ipc::records::crypto::CertificateRecord& rec) {
  // Certificates and revocations share one allowance: 40 and 24 pass, 40 and 25 do not. Checking
  // the total first also keeps the loops below to 64 rounds together.
  if (rec.device_certificates.size() + rec.revocations.size() > kRecordEntries) {
    return "record entries";
  }
  if (rec.device_signing_certificate.size() > kCertificate) return "certificate";
  for (const auto& c : rec.device_certificates) {
    if (c.size() > kCertificate) return "certificate";
  }
  for (const auto& c : rec.revocations) {
    if (c.size() > kCertificate) return "certificate";
  }
  if (rec.account_statement.size() > kCertificate) return "certificate";
  return {};
}

// One overload for each request kind, chosen by std::visit at compile time. A kind that no
// overload accepts fails to compile, so a new request cannot go without a decision about its
// bounds.
struct Check {
  Label operator()(const r::Call& q) const {
    // Generation 0 is refused before the action is looked at, whatever the action is.
    if (q.generation == 0) return "call generation";
    return action(q.action);
  }
  Label operator()(const r::IdentityStatus&) const { return {}; }
  Label operator()(const r::CreateIdentity& q) const {
    return at_most(q.device_name, kDeviceName, "device name");
  }
  Label operator()(const r::PendingRecoveryKey&) const { return {}; }
  Label operator()(const r::OpenServer& q) const {
    // The witness check returns a whole sentence instead of a field name, and it is passed on like
    // any other label.
    if (auto l =
            first(server_key(q.server_key), at_most(q.server_label, kText512, "server label"),
                  at_most(q.descriptor, 512, "descriptor"), empty_or_16(q.account_id, "account id"),
                  checkpoint(q.witnessed_checkpoint), check_witness_settings(q.settings))) {
      return l;
    }
    // The name can only be read when a registration is present, which is why it is not an argument
    // of the list above. The head is measured last.
    if (q.registration) {
      if (auto l = at_most(q.registration->name, kText512, "name")) return l;
    }
    return at_most(q.head, kHead, "head");
  }
  Label operator()(const r::Audit& q) const {
    return first(server_key(q.server_key), at_most(q.head, kHead, "head"),
                 at_most(q.audit, kProof, "audit"));
  }
  Label operator()(const r::BindAccount& q) const {
    return first(server_key(q.server_key), at_most(q.device_name, kDeviceName, "device name"));
  }
  Label operator()(const r::CheckPublication& q) const {
    return first(server_key(q.server_key), at_most(q.value, kCertificate, "value"));
  }
  Label operator()(const r::MonitorOwnAccount& q) const {
    return first(server_key(q.server_key), checkpoint(q.witnessed_checkpoint),
                 at_most(q.history, kProof, "history"));
  }
  Label operator()(const r::MonitorOwnName& q) const {
    return first(server_key(q.server_key), checkpoint(q.witnessed_checkpoint),
                 optional_at_most(q.name, kText512, "name"), at_most(q.history, kProof, "history"));
  }
  Label operator()(const r::LookUpContact& q) const {
    if (auto l = first(
            server_key(q.server_key), account_id(q.account_id), checkpoint(q.witnessed_checkpoint),
            at_most(q.registration_lookup, kProof, "registration lookup"),
            at_most(q.name_lookup, kProof, "name lookup"),
            optional_at_most(q.name, kText512, "name"), at_most(q.lookup, kProof, "lookup"))) {
      return l;
    }
    // Reached only when the other fields pass; a missing record is accepted.
    return q.record ? record(*q.record) : Label();
  }
  Label operator()(const r::CheckContactHistory& q) const {
    return first(server_key(q.server_key), account_id(q.account_id),
                 checkpoint(q.witnessed_checkpoint), at_most(q.history, kProof, "history"));
  }
  Label operator()(const r::RecordAbsentContact& q) const {
    return first(server_key(q.server_key), account_id(q.account_id),
                 at_most(q.reason, kText512, "reason"));
  }
  // These kinds carry the same two fields to check, so one constrained template serves them. The
  // constraint lists the types by name, so a new kind with the same fields is not picked up by
  // accident.
  template <class Q>
  requires(std::is_same_v<Q, r::ShowContact> || std::is_same_v<Q, r::VerifyContact> ||
           std::is_same_v<Q, r::RemoveVerification> ||
           std::is_same_v<Q, r::AcceptContactIdentity>) Label
  operator()(const Q& q) const {
    return first(server_key(q.server_key), account_id(q.account_id));
  }
  template <class Q>
  requires(std::is_same_v<Q, r::DueChecks> || std::is_same_v<Q, r::NewestHead> ||
           std::is_same_v<Q, r::ClearServerAlarm> || std::is_same_v<Q, r::ForgetServer>) Label
  operator()(const Q& q) const {
    return server_key(q.server_key);
  }
  Label operator()(const r::GossipedHead& q) const {
    return first(server_key(q.server_key), at_most(q.gossip, kHead, "gossip"));
  }
  Label operator()(const r::KeyPackages& q) const {
    // This bounds the number asked for, at most 16, while key_packages bounds a list received, at
    // most 32. Both report "key packages", and a count of 0 passes.
    return first(server_key(q.server_key), q.count > 16 ? Label("key packages") : Label());
  }
  template <class Q>
  requires(std::is_same_v<Q, r::ConversationOperation23> ||
           std::is_same_v<Q, r::ConversationOperation26> || std::is_same_v<Q, r::ChannelGroup> ||
           std::is_same_v<Q, r::ConversationOperation33>) Label
  operator()(const Q& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id));
  }
  Label operator()(const r::DirectGroup& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 account_id(q.account_id), key_packages(q.key_packages));
  }
  Label operator()(const r::AddDevices& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 key_packages(q.key_packages));
  }
  Label operator()(const r::Welcome& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 account_id(q.account_id), at_most(q.welcome, kMlsMessage, "welcome"),
                 at_most(q.tree, kMlsMessage, "tree"));
  }
  Label operator()(const r::IncomingMessage& q) const {
    // The account id may be empty here, whereas a welcome or an archived message must carry all 16
    // bytes.
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 empty_or_16(q.account_id, "account id"),
                 at_most(q.message, kMlsMessage, "message"),
                 at_most(q.archive, kMlsMessage, "archive"));
  }
  Label operator()(const r::EncryptText& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 idempotency_key(q.idempotency_key), at_most(q.text, 65'536, "text"));
  }
  template <class Q>
  requires(std::is_same_v<Q, r::SentAcknowledgement> ||
           std::is_same_v<Q, r::ConversationOperation34>) Label
  operator()(const Q& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 idempotency_key(q.idempotency_key));
  }
  Label operator()(const r::JoinByGroupInfo& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 at_most(q.group_info, kMlsMessage, "group info"),
                 at_most(q.tree, kMlsMessage, "tree"));
  }
  Label operator()(const r::ArchivedMessage& q) const {
    return first(server_key(q.server_key), conversation_id(q.conversation_id),
                 account_id(q.account_id), at_most(q.archive, kMlsMessage, "archive"));
  }
  Label operator()(const r::LinkOffer&) const { return {}; }
  Label operator()(const r::LinkJoin& q) const {
    // These are upper bounds only, so an empty code or message passes and is left to the link
    // handler.
    return first(at_most(q.code, 32, "link code"), at_most(q.message, 64, "link message"),
                 at_most(q.device_name, kDeviceName, "device name"));
  }
  Label operator()(const r::LinkComplete& q) const {
    return first(at_most(q.message, 64, "link message"),
                 at_most(q.device_keys, 2'048, "device keys"));
  }
  Label operator()(const r::LinkAccept& q) const {
    return at_most(q.bundle, kMlsMessage, "bundle");
  }
};

}  // namespace

std::optional<std::string_view> check_witness_settings(
    const KeyTransparencySettings& settings) noexcept {
  if (settings.witnesses.size() > kWitnesses) return "at most 16 witnesses";
  // Both ends are allowed: 1 and 168 hours pass, 0 and 169 fail. The age is tested after the
  // number of witnesses, so 17 witnesses with an age of 0 report the witnesses.
  if (settings.max_age_hours < 1 || settings.max_age_hours > 168) {
    return "max_age_hours is 1 to 168";
  }
  for (const auto& w : settings.witnesses) {
    // Only the upper size is tested; an empty key or an empty witness list passes.
    if (w.key.size() > kWitnessKey) return "a witness key exceeds 4096 bytes";
  }
  return {};
}

std::optional<std::string_view> check_request_limits(const CryptoRequest& request) noexcept {
  // The returned view points at a literal, not into the request, so it stays readable after the
  // request has been moved or scrubbed.
  return std::visit(Check{}, request);
}

}  // namespace marvek::crypto_worker::worker

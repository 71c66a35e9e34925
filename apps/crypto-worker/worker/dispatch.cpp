/*
 * Routes a decoded request to the code that answers it, through a table indexed by the request's
 * position in its variant. make_request_handlers fills that table with callables that unpack the
 * alternative they expect and forward it, then covers the slots left empty with a shared handler.
 * dispatch_request looks up the slot, passes the request on by rvalue reference and returns the
 * handler's result as it is. The worker state is handed in on each call, so the table keeps none
 * of it.
 */
#include "crypto-worker/worker/dispatch.hpp"

#include "crypto-worker/calls/calls.hpp"
#include "crypto-worker/link/requests.hpp"
#include "crypto-worker/main/scrub.hpp"
#include "crypto-worker/mls/conversations.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/worker/binding.hpp"
#include "crypto-worker/worker/contacts.hpp"
#include "crypto-worker/worker/handle.hpp"
#include "crypto-worker/worker/maintenance.hpp"
#include "crypto-worker/worker/servers.hpp"

namespace marvek::crypto_worker::worker {
namespace {

using ipc::records::crypto::CryptoRequest;

// Both ends are inclusive: kinds 22 to 35 share one handler. The numbers are variant positions, so
// they have to move whenever alternatives are added or reordered before them.
constexpr std::size_t kFirstConversationKind = 22;
constexpr std::size_t kLastConversationKind = 35;

DispatchResult unsupported(state::CryptoWorker&, CryptoRequest&&) {
  return fail(std::string(kUnsupported));
}

namespace c = ipc::records::crypto;

DispatchResult status(state::CryptoWorker& worker, CryptoRequest&&) {
  return c::CryptoReply(trust::identity_status(worker, false));
}

// The name is a reference into the request, which stays valid because dispatch_request holds the
// request until the handler has returned. On success the value that creation gave back is passed
// on to the status reply, where a plain status query passes false.
DispatchResult create_identity(state::CryptoWorker& worker, CryptoRequest&& request) {
  const auto& name = std::get<c::request::CreateIdentity>(request).device_name;
  auto created = trust::create_identity(worker, name);
  if (!created) return fail(std::move(created).error());
  return c::CryptoReply(trust::identity_status(worker, *created));
}

DispatchResult recovery_key(state::CryptoWorker& worker, CryptoRequest&&) {
  // Reading the key does not clear it here, so a repeated request gets the same answer while the
  // key is pending.
  if (!worker.pending_recovery) return fail(std::string(trust::kNoRecoveryKey));
  const auto text = worker.pending_recovery->view();
  return c::CryptoReply(c::reply::RecoveryKey{std::string(text.begin(), text.end())});
}

// Failures of these kinds come back as a successful result that already holds an error reply, so a
// caller cannot tell them by testing the result alone.
DispatchResult conversation(state::CryptoWorker& worker, CryptoRequest&& request) {
  return mls::handle_conversation_request(worker, std::move(request));  // its own reply
}

}  // namespace

// Each index must be the variant position of the type its lambda unpacks. With a mismatch std::get
// throws std::bad_variant_access instead of returning an error text.
HandlerTable make_request_handlers(const trust::KtCalls& kt) {
  HandlerTable table;
  // The call is moved out of the request, as in slots 4 and 5; most other slots only lend a
  // reference to it.
  table[0] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return calls::handle_call(worker, std::get<c::request::Call>(std::move(request)));
  };
  table[1] = status;
  table[2] = create_identity;
  table[3] = recovery_key;
  // The capture refers to the caller's object, not to the parameter, so it survives this
  // function's return but not the end of that object.
  table[4] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return open_server(worker, kt, std::get<c::request::OpenServer>(std::move(request)));
  };
  table[5] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return audit_server(worker, kt, std::get<c::request::Audit>(std::move(request)));
  };
  table[6] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return bind_account(worker, kt, std::get<c::request::BindAccount>(request));
  };
  table[7] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return check_publication(worker, std::get<c::request::CheckPublication>(request));
  };
  table[8] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return monitor_own_account(worker, kt, std::get<c::request::MonitorOwnAccount>(request));
  };
  table[9] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return monitor_own_name(worker, kt, std::get<c::request::MonitorOwnName>(request));
  };
  table[10] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return look_up_contact(worker, kt, std::get<c::request::LookUpContact>(request));
  };
  table[11] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return check_contact_history(worker, kt, std::get<c::request::CheckContactHistory>(request));
  };
  table[12] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return record_absent_contact(worker, std::get<c::request::RecordAbsentContact>(request));
  };
  table[13] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return show_contact(worker, std::get<c::request::ShowContact>(request));
  };
  table[14] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return verify_contact(worker, std::get<c::request::VerifyContact>(request));
  };
  table[15] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return remove_verification(worker, std::get<c::request::RemoveVerification>(request));
  };
  table[16] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return accept_contact_identity(worker, std::get<c::request::AcceptContactIdentity>(request));
  };
  table[17] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return due_checks(worker, std::get<c::request::DueChecks>(request));
  };
  table[18] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return newest_head(worker, kt, std::get<c::request::NewestHead>(request));
  };
  table[19] = [&kt](state::CryptoWorker& worker, CryptoRequest&& request) {
    return gossiped_head(worker, kt, std::get<c::request::GossipedHead>(request));
  };
  table[20] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return clear_server_alarm(worker, std::get<c::request::ClearServerAlarm>(request));
  };
  table[21] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return forget_server(worker, std::get<c::request::ForgetServer>(request));
  };
  table[36] = [](state::CryptoWorker& worker, CryptoRequest&&) { return link::link_offer(worker); };
  table[37] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return link::link_join(worker, std::get<c::request::LinkJoin>(request));
  };
  table[38] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return link::link_complete(worker, std::get<c::request::LinkComplete>(request));
  };
  table[39] = [](state::CryptoWorker& worker, CryptoRequest&& request) {
    return link::link_accept(worker, std::get<c::request::LinkAccept>(request));
  };
  // An empty std::function tests false, so only slots not assigned above are filled. Without this
  // pass, calling such a slot would throw std::bad_function_call. For example, kind 30 gets the
  // conversation handler, while an unassigned kind above 39 would get the unsupported one.
  for (std::size_t kind = 0; kind < kRequestKinds; ++kind) {
    if (table[kind]) continue;
    if (kind >= kFirstConversationKind && kind <= kLastConversationKind) {
      table[kind] = conversation;
    } else {
      table[kind] = unsupported;
    }
  }
  return table;
}

const HandlerTable& request_handlers() {
  // Built on the first call and then shared; the language makes this initialization happen once
  // even with concurrent callers.
  static const HandlerTable kHandlers = make_request_handlers(trust::library_kt_calls());
  return kHandlers;
}

DispatchResult dispatch_request(state::CryptoWorker& worker, CryptoRequest request,
                                const HandlerTable& handlers) {
  // Handlers read the request in place or move parts of it out; either way what is left here
  // goes scrubbed.
  const main::ScrubOnExit<CryptoRequest> scrub_request(request);
  // The index picks the slot and needs no range check, because the table has one entry for each
  // alternative of the variant.
  const std::size_t kind = request.index();
  return handlers[kind](worker, std::move(request));
}

}  // namespace marvek::crypto_worker::worker

#pragma once
// The client's side of a shared session: find the round's keeper (or start it) and hand it
// the mail. Only a dispatcher's clients share (it names itself in CMAIL_PARENT_PID): the keeper
// ends with that dispatcher, so it can never send for a round that is over.
#include <filesystem>
#include <string>

#include "client/config.h"
#include "client/session_keeper.h"
#include "client/smtp_session.h"
#include "platform/result/result.h"

namespace cmail {

// Where the keepers' sockets live: CMAIL_SESSION_DIR, else $XDG_RUNTIME_DIR/orvex-cmail, else
// /tmp/orvex-cmail-UID. It must be a folder of our own that nobody else may enter.
std::filesystem::path session_folder(const EnvLookup& env);

// The mail through the keeper for keeper.session's login, started from program when there is
// none yet. A failure means nothing of the mail went out: the caller sends it on its own
// connection. Once the keeper was allowed the final "." the outcome is the keeper's answer, or
// "Ausgang ungewiss" when none comes. job supplies the mail's half of the options (deadline,
// dsn, log, may_commit, on_stage); its on_settled is not called.
orvex::Result<MailResult> send_shared(KeeperConfig keeper, const std::filesystem::path& folder,
                                      const std::string& program, const SessionOptions& job,
                                      const Envelope& envelope, const std::string& message);

}  // namespace cmail

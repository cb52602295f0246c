#pragma once
// Logging in with an OAuth2 access token (SASL XOAUTH2, OAUTHBEARER of RFC 7628). The token
// comes from a program of the operator's choice; obtaining and refreshing it is that program's
// business. It travels only through a pipe from that program to the server: never in an
// argument, the environment, a log line or a result file.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.h"

namespace cmail {

enum class LoginMethod {
  Password,     // AUTH PLAIN, else LOGIN
  XOAuth2,      // AUTH XOAUTH2
  OAuthBearer,  // AUTH OAUTHBEARER
};

// "password", "xoauth2", "oauthbearer" in any case; nullopt for anything else.
std::optional<LoginMethod> login_method(std::string_view word);
std::string_view login_method_word(LoginMethod method);
// The SASL mechanism's name ("XOAUTH2", "OAUTHBEARER"); empty for a password.
std::string_view mechanism(LoginMethod method);

// "PROGRAM ARGS" split into words at blanks; '...' and "..." keep blanks inside one word (no
// escapes, no variables: no shell reads it). A reason when a quote is not closed or there is
// no program.
orvex::Result<std::vector<std::string>> split_command(std::string_view text);

struct TokenFailure {
  std::string reason;
  bool temporary = false;  // it ran out of time: another try may work
};

// Runs the program without a shell (PATH searched), stdin /dev/null, in a process group of its
// own that is killed when it runs past `by`. Its first output line, trimmed, is the token; a
// non-zero exit, a signal, an empty line or one with control characters is a failure. Its
// error output's last line names the cause.
struct TokenRun {
  std::string token;  // empty on failure
  std::optional<TokenFailure> failure;
};
TokenRun run_token_command(const std::vector<std::string>& argv, std::chrono::steady_clock::time_point by);

// The initial client responses, not yet in base64.
std::string xoauth2_response(std::string_view user, std::string_view token);
std::string oauthbearer_response(std::string_view user, std::string_view host, unsigned port,
                                 std::string_view token);
// What the client answers to a server's error challenge (RFC 7628 3.2.3), not in base64: the
// exchange must end before the server gives its final reply.
std::string error_challenge_answer(LoginMethod method);
// The "status" of a server's error challenge (base64 of a JSON object), e.g. "invalid_token"
// or "401"; empty when it holds none.
std::string challenge_status(std::string_view base64_challenge);

}  // namespace cmail

/*
 * Supplies a round's real services: a whole-second wall clock and a client starter bound to the
 * data root.
 */
#include "dispatch/round_context.h"

#include <chrono>

#include "dispatch/invocation.h"

namespace orvex::dispatch {

RoundServices real_services(const std::string& cDatver) {
  RoundServices s;
  s.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The lambda keeps its own copy of cDatver, so it outlives the caller's string.
  s.start_client = [cDatver](const std::vector<std::string>& argv, const process::Environment& env,
                             const std::optional<std::string>& password) {
    return start_client(cDatver, argv, env, password);
  };
  return s;
}

}  // namespace orvex::dispatch

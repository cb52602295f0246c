#pragma once
// Ports on 127.0.0.1 for test servers, and for connections that must be refused.

namespace orvex::testing {

// A port nobody listens on right now: bound once by the system's choice and let go.
int free_port();

}  // namespace orvex::testing

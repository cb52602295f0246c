#pragma once
// A request to end the program from outside (SIGTERM, SIGINT, SIGHUP): noted, never acted on
// inside the signal handler, so the program ends normally after the job in hand. SIGHUP asks a
// service to start anew with its settings read again.
namespace orvex::process {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP. Call once, before the first round.
void catch_stop_signals();

// True once a stop was requested.
bool stop_requested();

// True when every request so far was SIGHUP: end as for a stop, then start anew.
bool restart_requested();

// Readable once a stop was requested, for an event loop to wake up; -1 before
// catch_stop_signals.
int stop_fd();

// Asks for the stop as the signal would (tests, the program itself).
void request_stop();

}  // namespace orvex::process

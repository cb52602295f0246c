#pragma once
// The dispatcher as a systemd service: readiness, the last round's status line, the watchdog
// and the stop are told through sd_notify (without NOTIFY_SOCKET nothing is sent). Each round
// is also kept in the status file that --status reads.
#include <chrono>
#include <optional>
#include <string>

#include "core/app.h"
#include "dispatch/round_outcome.h"

namespace orvex::service {

// Start-up has passed the server test and the single-instance guard: warns once when the
// connection data can be read by others, READY=1.
void started(App& app);

// A round's end: the status file for --status, the status line for systemctl status.
void record_round(const App& app, const dispatch::RoundOutcome& outcome);

// The main loop took an event: WATCHDOG=1 (at most four times per watchdog interval). Only
// ever called on the main thread, so a loop that stopped stops the pings.
void alive();

// How often the main loop must wake to ping; zero when systemd wants no pings.
std::chrono::milliseconds wake_interval();

// SIGTERM or SIGINT arrived: STOPPING=1; SIGHUP alone: RELOADING=1.
void stopping();

// The warning for a connection data file that other users can read; nullopt when it is private.
std::optional<std::string> exposure_warning(const App& app);

}  // namespace orvex::service

#pragma once
// What a round works with, handed in by whoever starts it: the data root, the connection data
// and whitelist read once for the round, the operator's panels, the log table, and the services
// it reaches the world through (the clock and the client starter), so that tests can give their
// own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/seams.h"
#include "dispatch/config_files.h"
#include "dispatch/job_settle.h"
#include "platform/process/process.h"
#include "platform/table/workareas.h"

namespace orvex::dispatch {

// The panels and buttons a round writes to; any may be absent (headless runs, tests).
struct Panels {
  TextPanel* oMle1 = nullptr;   // outbox overview
  TextPanel* oMle2 = nullptr;   // failure folder report
  TextPanel* oMle3 = nullptr;   // quarantine folder report
  TextPanel* oMle20 = nullptr;  // jobs still to send
  TextPanel* oMle30 = nullptr;  // mail being sent
  SignalButton* oXbpBW1 = nullptr;  // WIEDERHOLEN, failure folder
  SignalButton* oXbpBW2 = nullptr;  // WIEDERHOLEN, quarantine folder

  std::string get(TextPanel* p) const { return p ? p->text() : std::string(); }
  void set(TextPanel* p, const std::string& text) const {
    if (p) p->setText(text);
  }
  void colour(SignalButton* b, int c) const {
    if (b) b->setBackground(c);
  }
};

// Starts the mail client with its arguments, environment and password (invocation.h).
using ClientStarter = std::function<process::Started(const std::vector<std::string>& argv,
                                                     const process::Environment& env,
                                                     const std::optional<std::string>& password)>;

struct RoundServices {
  std::function<std::int64_t()> now;  // seconds since the epoch
  ClientStarter start_client;
};

// The real clock, and the client data root + "CMail\cmail.exe".
RoundServices real_services(const std::string& cDatver);

struct RoundContext {
  std::string cDatver;  // the data root, Windows form, ends with "\"
  std::string CRLF = "\r\n";
  Panels panels;
  table::WorkAreas* areas = nullptr;  // the mail log table is open there under LOG_BREVOR
  Connection conn;
  std::string whitelist;  // Windows-1252, read once for the round
  RetrySettings retry;
  RoundServices services;
  // Which jobs are complete (job_settle.h); none given: every job is taken as it stands.
  JobSettle* settle = nullptr;
};

}  // namespace orvex::dispatch

#pragma once
// The application-wide variables. Main owns the one instance; procedures receive App&.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/seams.h"
#include "platform/table/workareas.h"

class QFont;

namespace orvex {

namespace print {
class PresentationSpace;
class TextPort;
}  // namespace print

struct App {
  std::string cDatver = "C:\\XARV\\";
  std::string cObver = "T:\\XARV\\";
  const std::string CRLF = "\r\n";

  TextPanel* oMle1 = nullptr;   // outbox overview
  TextPanel* oMle2 = nullptr;   // failure folder report
  TextPanel* oMle3 = nullptr;   // quarantine folder report
  TextPanel* oMle20 = nullptr;  // jobs still to send
  TextPanel* oMle30 = nullptr;  // mail being sent

  SignalButton* oXbpBS = nullptr;   // SENDEN
  SignalButton* oXbpBH = nullptr;   // HALT
  SignalButton* oXbpBEn = nullptr;  // Ende
  SignalButton* oXbpBW1 = nullptr;  // WIEDERHOLEN, failure folder
  SignalButton* oXbpBW2 = nullptr;  // WIEDERHOLEN, quarantine folder
  SignalButton* oXbpBna = nullptr;  // A  L  T - C
  SignalButton* oXbpBlb = nullptr;  // LOG
  SignalButton* oXbpBL1 = nullptr;  // leeren, failure folder
  SignalButton* oXbpBL2 = nullptr;  // leeren, quarantine folder

  OperatorUi* ui = nullptr;

  // Texts linked to the panels; they survive a rebuild of the main window.
  std::string cString, cMessage20, cMessage1, cMessage30, cMessage2;

  int nXSize = 1200;
  int nYSize = 750;
  double nX = 1.2;
  double nY = 0.75;
  double nH = 1.0;
  double nV = 1.0;

  int nAufSendung = 0;
  int nDauerlauf = 1;
  int nBeenden = 0;

  std::string cLPT = "LPT1";
  int nPPS = 25;
  int nPPZ = 42;
  int nPoffX = 0;
  int nPoffY = 0;
  int nZei = 1;
  int nSpa = 1;
  std::string cLPTSCR = "P";
  std::vector<std::string> aFonts{"10.COURIER NEW"};
  bool lSeiteLeer = true;
  std::shared_ptr<print::PresentationSpace> oPrinterPS;  // the running graphic job
  std::shared_ptr<QFont> oFont;
  // The text printer port: where LPT1 goes (--lpt1 PATH|COMMAND; empty: the lp command).
  std::string lpt1_target;
  // Every text printer port by upper-case name (--lpt PORT=PATH|COMMAND); LPT1 wins over
  // lpt1_target here. A port in neither is not printed to.
  std::map<std::string, std::string> lpt_targets;
  std::shared_ptr<print::TextPort> oTextPort;  // made at the first text job

  std::string cNextSenden;
  std::string cTimerMin = "2";

  // Recipient of the error mails.
  std::string cPostmaster = "postmaster@orvex-mail.de";

  table::WorkAreas areas;
};

}  // namespace orvex

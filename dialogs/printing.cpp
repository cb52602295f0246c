/*
 * Carries out the print calls on App's state. When cLPT is "LPTA", a job is a presentation space
 * from PrinterPS, and values are drawn by FdrG at coordinates derived from the nZei/nSpa grid. Any
 * other port resolves through port_target to a text port that takes row, column and text via say.
 * lSeiteLeer records whether the current page has output, so NeueSeite and Drucker_aus break or
 * eject only a page that got something. Problems reach the operator through say_problem.
 */
#include "dialogs/printing.h"

#include <QFont>
#include <cctype>
#include <cstdio>

#include "platform/gui/boxes.h"
#include "platform/print/printer.h"
#include "platform/print/text_port.h"
#include "platform/text/lines.h"

namespace orvex {

namespace {

// MemoDruck fills rows up to kLastRow and resumes at kRowAfterBreak. Starting from nZei 2, the
// first page holds rows 3 to 65 (63 lines) and each later page holds rows 2 to 65 (64 lines).
constexpr int kLastRow = 65;
constexpr int kRowAfterBreak = 2;

// Entries 2, 3 and 5 to 8 are ours; callers pass their own lists.
const std::vector<std::string> kBuiltinFonts{
    "12.Courier New",      "10.Courier New",      "8.Courier New",       "12.Courier New Fett",
    "10.Courier New Fett", "14.Courier New",      "14.Courier New Fett", "12.Times New Roman"};

void say_problem(App& app, const std::string& text) {
  if (app.ui != nullptr) {
    app.ui->message_box(text);
  } else {
    gui::message_box(text, "ORVEX-Mail - Drucken");
  }
}

bool graphic(const App& app) { return app.cLPT == "LPTA"; }

// Numbers are 1-based, and an empty list selects the built-in fonts. A number outside the chosen
// list, such as 9 against a one-entry list, falls back to that list's first entry.
const std::string& font_name(int number, const std::vector<std::string>& list) {
  const std::vector<std::string>& fonts = list.empty() ? kBuiltinFonts : list;
  if (number < 1 || number > static_cast<int>(fonts.size())) return fonts.front();
  return fonts[static_cast<std::size_t>(number - 1)];
}

int row_step(const App& app, const print::PresentationSpace& ps) {
  // A nonzero nPPZ overrides the font's height. The floor of 1 keeps FdrG from dividing by zero.
  return app.nPPZ != 0 ? app.nPPZ : std::max(1, ps.font_height());
}
int col_step(const App& app, const print::PresentationSpace& ps) {
  return app.nPPS != 0 ? app.nPPS : std::max(1, ps.char_width());
}

// Base line of a row in the space, from the printable bottom.
int row_y(const App& app, const print::PresentationSpace& ps, int row) {
  const print::PaperSize p = ps.paper();
  // y grows upward from the printable bottom, so row 0 sits nPoffY below the printable top and
  // each row is one step lower.
  return p.top - p.bottom - app.nPoffY - row * row_step(app, ps);
}

std::string value_text(const PrintValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<double>(&v)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", *n);
    return buf;
  }
  if (const auto* d = std::get_if<std::chrono::year_month_day>(&v)) {
    if (!d->ok()) return "  .  .  ";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%02d", static_cast<unsigned>(d->day()),
                  static_cast<unsigned>(d->month()), static_cast<int>(d->year()) % 100);
    return buf;
  }
  return {};  // nothing to print
}

// "Soft" line breaks (CHR(141) + LF as the 1252 editor left them) become hard ones.
std::string hard_breaks(std::string s) {
  const std::string soft = "\xC2\x8D\n";
  // Two bytes replace three, so advancing by 2 resumes right after the inserted CR LF.
  for (std::size_t at = 0; (at = s.find(soft, at)) != std::string::npos; at += 2) s.replace(at, soft.size(), "\r\n");
  return s;
}

// Any failure clears oPrinterPS before reporting, so later calls see no open graphic job. On
// success, the first font of aFonts, or of the built-in list, becomes oFont.
bool open_graphic_job(App& app, std::optional<int> orientation) {
  app.cLPTSCR = "P";
  Result<std::shared_ptr<print::PresentationSpace>> ps = PrinterPS("", orientation);
  if (!ps) {
    app.oPrinterPS.reset();
    say_problem(app, ps.reason());
    return false;
  }
  app.oPrinterPS = std::move(ps).value();
  if (const Result<> started = app.oPrinterPS->start_document(); !started) {
    app.oPrinterPS.reset();
    say_problem(app, started.reason());
    return false;
  }
  app.oFont = std::make_shared<QFont>(print::printer_font(font_name(1, app.aFonts)));
  return true;
}

}  // namespace

Result<std::string> port_target(const App& app) {
  std::string port = app.cLPT;
  for (char& c : port) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-casing lets "lpt3" find the "LPT3" mapping. lpt_targets is consulted first, so a mapping
  // for LPT1 wins over lpt1_target.
  if (const auto it = app.lpt_targets.find(port); it != app.lpt_targets.end()) return it->second;
  if (port == "LPT1") return app.lpt1_target;
  return Failure{"Der Druckeranschluss " + app.cLPT + " ist keinem Drucker zugeordnet (Start mit --lpt " + port +
                 "=PFAD|BEFEHL). Es wird nichts gedruckt."};
}

print::TextPort& text_port(App& app) {
  // An unmapped port gives an empty target. The port is replaced when the target changes, except
  // while the old one has a job open; in that case the old port is returned unchanged.
  const std::string target = port_target(app).value_or({});
  if (!app.oTextPort || app.oTextPort->target() != target) {
    // A job still open goes out where it was begun.
    if (!app.oTextPort || !app.oTextPort->job_open()) app.oTextPort = std::make_shared<print::TextPort>(target);
  }
  return *app.oTextPort;
}

Result<std::shared_ptr<print::PresentationSpace>> PrinterPS(const std::string& cPrinterObjectName,
                                                            std::optional<int> nOrientierung) {
  Result<std::unique_ptr<print::PresentationSpace>> ps =
      print::PresentationSpace::open(cPrinterObjectName, nOrientierung.value_or(1));
  if (!ps) return Failure{ps.reason()};
  return std::shared_ptr<print::PresentationSpace>(std::move(ps).value());
}

void DestroyDevice(std::shared_ptr<print::PresentationSpace>& oPS) {
  if (oPS) oPS->end_document();
  oPS.reset();
}

bool Drucker_anW(App& app, int nP, std::optional<int> nOrientierung) {
  bool opened = true;
  // Mode 1 opens nothing on either back end, yet it still marks the page empty and returns true.
  if (graphic(app)) {
    if (nP != 1) opened = open_graphic_job(app, nOrientierung);
  } else if (nP != 1) {
    if (const Result<std::string> target = port_target(app); !target) {
      say_problem(app, target.reason());
      app.lSeiteLeer = true;
      return false;
    }
    print::TextPort& port = text_port(app);
    if (const Result<> ready = port.ready(); !ready) {
      say_problem(app, ready.reason());
      opened = false;
    } else {
      port.begin();
    }
  }
  app.lSeiteLeer = true;
  return opened;
}

bool Drucker_an(App& app, int nP) {
  if (!graphic(app) && nP != 1) {
    // Trying again does not map a port: said once, by Drucker_anW.
    if (!port_target(app)) return Drucker_anW(app, nP, std::nullopt);
    // Repeats until the port is ready. An alert_box answer of 1 is "Wiederholen"; any other answer
    // gives up with false. Drucker_anW then checks readiness once more.
    for (;;) {
      const Result<> ready = text_port(app).ready();
      if (ready) break;
      const int choice =
          gui::alert_box("Drucker ist nicht bereit" + app.CRLF + ready.reason(), {"Wiederholen", "Abbrechen"});
      if (choice != 1) return false;
    }
  }
  return Drucker_anW(app, nP, std::nullopt);
}

bool Drucker_aus(App& app) {
  // Without an open presentation space, as after mode 1, even the graphic selection ends through
  // the text branch.
  if (graphic(app) && app.oPrinterPS) {
    app.oPrinterPS->end_document();
    DestroyDevice(app.oPrinterPS);
    app.cLPTSCR = "S";
    app.oFont.reset();
  } else {
    // A page that got output is ejected first; the form feed at the end of a text job comes from
    // this eject.
    if (!app.lSeiteLeer) NeueSeite(app);
    if (app.oTextPort && app.oTextPort->job_open()) {
      if (const Result<> sent = app.oTextPort->end(); !sent) say_problem(app, sent.reason());
    }
    app.lSeiteLeer = true;
  }
  return true;
}

bool NeueSeite(App& app) {
  if (!app.lSeiteLeer) {
    if (graphic(app) && app.oPrinterPS) {
      app.oPrinterPS->new_page();
    } else if (app.oTextPort && app.oTextPort->job_open()) {
      app.oTextPort->eject();  // whichever port is configured
    }
  }
  app.lSeiteLeer = true;
  return true;
}

bool Sage(App& app, int nRow, int nCol, const PrintValue& cSay) {
  app.nZei = nRow;
  app.nSpa = nCol;
  // On this path nothing is printed unless a text job is open on a non-graphic port. With LPTA
  // selected but no graphic job, the value goes nowhere.
  if (app.cLPTSCR == "S" || !graphic(app)) {
    // Without a text job the device shows on the screen, which this program does not have.
    if (app.oTextPort && app.oTextPort->job_open() && !graphic(app)) {
      app.oTextPort->say(nRow, nCol, value_text(cSay));
      app.lSeiteLeer = false;
    }
    return true;
  }
  const auto* s = std::get_if<std::string>(&cSay);
  // A string containing CR LF is printed as a memo in font 1 of a fixed list, beginning one row
  // below nRow.
  if (s != nullptr && s->find("\r\n") != std::string::npos) {
    MemoDruck(app, app.oPrinterPS.get(), app.oFont.get(), *s, 1, {"11.CONSOLAS"});
    return true;
  }
  FdrG(app, app.oPrinterPS.get(), app.oFont.get(), value_text(cSay), 1, app.aFonts);
  app.lSeiteLeer = false;
  return true;
}

std::string MemoDruck(App& app, print::PresentationSpace* oPrinterPS, QFont* /*oFont*/,
                      const std::string& cString, int nTFont, const std::vector<std::string>& aSchrift) {
  const int start_col = app.nSpa;
  int row = app.nZei;
  // Drawing needs an open document. Otherwise an open text job takes the lines; with neither,
  // every line is skipped and the page stays marked empty.
  const bool to_space = oPrinterPS != nullptr && oPrinterPS->document_open();
  print::TextPort* port = !to_space && app.oTextPort && app.oTextPort->job_open() ? app.oTextPort.get() : nullptr;
  if (to_space) oPrinterPS->set_font(print::printer_font(font_name(nTFont, aSchrift)));
  // row is advanced before each line, so the first line lands on nZei + 1. row is kept apart from
  // app.nZei because FdrG rewrites nZei from the drawn text's height, and nSpa is reset to the
  // starting column for every line.
  for (const std::string& line : text::memo_lines(hard_breaks(cString), 80)) {
    ++row;
    app.nZei = row;
    app.nSpa = start_col;
    if (to_space) {
      // Also where the paper in use ends before row 65.
      if (app.nZei > kLastRow || row_y(app, *oPrinterPS, app.nZei) < oPrinterPS->descent()) {
        oPrinterPS->new_page();
        row = app.nZei = kRowAfterBreak;
      }
      FdrG(app, oPrinterPS, nullptr, text::trim_right(line), nTFont, aSchrift);
    } else if (port != nullptr) {
      if (app.nZei > kLastRow) {
        port->eject();
        row = app.nZei = kRowAfterBreak;
      }
      port->say(app.nZei, app.nSpa, text::trim_right(line));
    } else {
      continue;
    }
    app.lSeiteLeer = false;
  }
  return ".";
}

std::pair<int, int> FdrG(App& app, print::PresentationSpace* oPrinterPS, QFont* /*oFont*/,
                         const std::string& cText, int nFont, const std::vector<std::string>& aSettings) {
  if (oPrinterPS == nullptr) return {0, 0};
  const print::PaperSize p = oPrinterPS->paper();
  // Each call makes its own font.
  oPrinterPS->set_font(print::printer_font(font_name(nFont, aSettings)));
  const int cstep = col_step(app, *oPrinterPS);
  const int rstep = row_step(app, *oPrinterPS);
  // Converts the grid position to space coordinates: columns step right from the left margin plus
  // nPoffX, and rows step down from the top.
  const int y = p.top - p.bottom - app.nPoffY - app.nZei * rstep;
  const int x = app.nPoffX + p.left + app.nSpa * cstep;
  oPrinterPS->draw_string(x, y, cText);
  const auto [dx, dy] = oPrinterPS->text_box(cText);
  // Recovers the grid position from where the text ended. For "Links" in 10-point Courier at
  // column 10 with 25-tenth columns, a dx of 106 gives (250 + 106) / 25 = 14, and a one-line dy of
  // 0 leaves nZei unchanged.
  app.nZei = (p.top - p.bottom - app.nPoffY - y - dy) / rstep;
  app.nSpa = (x + dx - app.nPoffX - p.left) / cstep;
  return {dx, dy};
}

}  // namespace orvex

#pragma once
// Printing text on a grid of rows and columns, with the printer state in App: the graphic back
// end ("LPTA") draws on the default printer in tenths of a millimetre, any other selection
// sends plain text to the text port. Calling order: Drucker_anW or Drucker_an, any number of
// Sage, MemoDruck and NeueSeite, then Drucker_aus. Problems reach the operator as a German
// message; nothing fails silently.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/app.h"
#include "platform/result/result.h"

class QFont;

namespace orvex {

// Start a job. nP 1: printer echo only (no graphic job, nothing placed on the port); any other
// mode opens the document or the text job. False when no job could be opened (said why).
bool Drucker_anW(App& app, int nP, std::optional<int> nOrientierung = std::nullopt);
// As Drucker_anW, default orientation; a text port that is not ready asks "Wiederholen" or
// "Abbrechen"; false when the operator gives up.
bool Drucker_an(App& app, int nP);
bool Drucker_aus(App& app);

// A presentation space on the named printer (empty: the default printer), or a German reason
// when there is none.
Result<std::shared_ptr<print::PresentationSpace>> PrinterPS(const std::string& cPrinterObjectName,
                                                            std::optional<int> nOrientierung);
void DestroyDevice(std::shared_ptr<print::PresentationSpace>& oPS);

bool NeueSeite(App& app);

// What Sage prints: nothing, a text, a number or a date.
using PrintValue = std::variant<std::monostate, std::string, double, std::chrono::year_month_day>;
bool Sage(App& app, int nRow, int nCol, const PrintValue& cSay);

// Multi-line text wrapped at 80 characters, one line per row from the row below nZei, at the
// column nSpa; a page breaks after row 65 or where the next line would leave the printable
// area, and printing goes on at row 2. On the text back end the lines go to the port.
std::string MemoDruck(App& app, print::PresentationSpace* oPrinterPS, QFont* oFont,
                      const std::string& cString, int nTFont, const std::vector<std::string>& aSchrift);

// One line at the grid position nZei/nSpa; leaves nSpa behind the text. Returns the offset
// (dx, dy) in 0.1 mm to where a following string would begin. A font number outside the list
// takes its first entry.
std::pair<int, int> FdrG(App& app, print::PresentationSpace* oPrinterPS, QFont* oFont,
                         const std::string& cText, int nFont, const std::vector<std::string>& aSettings);

// Where the configured port (app.cLPT) prints: its --lpt mapping, for LPT1 else --lpt1 (empty:
// the lp command). A German reason for a port that is mapped nowhere.
Result<std::string> port_target(const App& app);
// The text port of this run, made for the configured port's target at first use.
print::TextPort& text_port(App& app);

}  // namespace orvex

#pragma once
// An always-on-top alert window near the top right corner of the desktop, optionally bound to
// a record of a table, with a Yes/No question over it.
#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/record_dialog.h"

namespace orvex {

struct YncArgs {
  QWidget* oOwner = nullptr;
  std::optional<std::string> cMessage;  // default "A U F W A C H E N !"
  std::optional<std::string> cTitle;    // default "A C H T U N G !"
  std::optional<gui::Point> aPos;       // default near the top right corner
  std::optional<gui::Size> aSize;       // default 250 x 300 (scaled)
  std::uint32_t nRec = 0;               // record to show; 0: stay where the table is
  int nA = 0;                           // work area of the table; 0: a free one for cDatei
  std::string cDatei;                   // table to open for the alert window
};

// The answer's classic code (6 Yes, 7 No; No is preselected). The alert window stays open
// until the operator closes it and is then deleted; *window (when given) receives it. A table
// opened for it takes a free work area and is closed with the window; the caller's selected
// work area is selected again before the question is asked.
int YNCBOX(App& app, TableNotices& notices, const YncArgs& args = {}, RecordDialog** window = nullptr);

}  // namespace orvex

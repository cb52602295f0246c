#pragma once
// The editor dialog: a text file (or a text handed in) in an editable panel with an OK button,
// saved back with Ctrl+W, Alt+W or Ctrl+S, printed with Alt+D and Ctrl+P, closed with Esc,
// F10, OK or the close box.
#include <optional>
#include <string>

#include "core/app.h"
#include "dialogs/editor_text.h"

class QWidget;

namespace orvex {

// cString: the file, read unless aText is given, and the file the save keys write (in the
// encoding it was read in; new files and handed-in texts as aText says). cTitle gets the key
// hint of the path. cNeu is appended to the file's contents when aText is empty. Texts are
// UTF-8. Returns the text with leading blanks removed: as edited after OK, Enter on OK or Esc;
// as loaded or last saved or printed with Ctrl+P after F10 or the close box.
std::string Modaldialog_FM(App& app, const std::string& cString, const std::string& cTitle, QWidget* oDlg1,
                           int nXsize, int nYsize, const std::optional<FileText>& aText = std::nullopt,
                           const std::string& cNeu = {});

}  // namespace orvex

#pragma once
// Qt's own texts in German: standard buttons ("Ja", "Nein", "Abbrechen"), context menus and
// file dialogs, from Qt's translations (Debian: qt6-translations-l10n).

namespace orvex::gui {

// Installs qtbase_de into the running application, once; false when the file is missing (Qt
// then speaks English).
bool install_german_translations();

}  // namespace orvex::gui

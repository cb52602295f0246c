/*
 * Sets up an order table in a data folder and builds a two-page entry dialog over it.
 * prepare_orders makes sure the folder exists. It writes demo orders when the table file is
 * missing and calls StrukturErweiterung when EXEMPLARE or EILIG is absent, turning exceptions into
 * a failure Status. OrderForm opens the table in work area kArea, then lays out tab pages, field
 * controls and a grid of buttons on a RecordDialog and binds the controls to table fields.
 * Navigation goes through notices, and every written record triggers an index rebuild. The
 * destructor drops the dialog before it closes the area.
 */
#include "examples/order_form.h"

#include <QKeySequence>

#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/gui/modal.h"
#include "platform/table/index_keys.h"
#include "tables/demo_data.h"
#include "toolkit/run_win.h"

namespace orvex::examples {

namespace fs = std::filesystem;

namespace {

// Work area of the order table: the constructor selects and uses it, every field binding names it,
// and the destructor closes it.
constexpr int kArea = 1;

// Left-pads with spaces to six characters to form an index key, e.g. "4711" becomes "  4711";
// strings of six or more characters come back unchanged.
std::string key6(const std::string& number) {
  return number.size() >= 6 ? number : std::string(6 - number.size(), ' ') + number;
}

// Parents first, each by its own create (pages and scroll pages place their insides).
// Labels show their mark underlined.
void create_tree(QWidget* w) {
  for (QObject* o : w->children()) {
    auto* c = dynamic_cast<gui::Control*>(o);
    if (c == nullptr) continue;
    // Controls already created, such as the insides a page places itself, are not created again,
    // but their children are still walked below.
    if (!c->is_created()) c->create();
    // Only captions containing the '~' mark are switched to rich text.
    if (auto* l = dynamic_cast<gui::StaticText*>(c); l != nullptr && l->caption.find('~') != std::string::npos) {
      l->setTextFormat(Qt::RichText);
      l->setText(gui::caption_as_rich_text(l->caption));
    }
    create_tree(c->widget());
  }
}

// Declared here so prepare_orders can call it before its definition in the second anonymous
// namespace.
files::Status prepare_tables(App& app, const fs::path& folder);

// Rejects empty strings and anything longer than six characters, so "0" and "000000" pass here;
// the order number's valid rule excludes zero separately.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 6 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

files::Status prepare_orders(App& app, const fs::path& folder) {
  std::error_code ec;
  // A path that exists but is not a directory fails at once; an existing directory passes, and
  // create_directories leaves ec clear for it.
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
    return files::Status::failure("Datenordner " + folder.string() + " ist kein Ordner");
  fs::create_directories(folder, ec);
  if (ec) return files::Status::failure("Datenordner " + folder.string() + " kann nicht angelegt werden");
  // Table and filesystem exceptions become failure statuses, so callers only ever look at the
  // returned Status.
  try {
    return prepare_tables(app, folder);
  } catch (const table::TableError& e) {
    return files::Status::failure(e.what());
  } catch (const fs::filesystem_error&) {
    return files::Status::failure("Die Auftragstabelle in " + folder.string() + " kann nicht gelesen werden");
  }
}

namespace {

files::Status prepare_tables(App& app, const fs::path& folder) {
  // Maps drive letter X to the folder, so "X:\\" in cDatver refers to it.
  files::set_drive('X', folder);
  app.cDatver = "X:\\";
  // Demo orders are written only when the table file is missing, so an existing table is never
  // overwritten.
  if (!fs::exists(table::locate_file(folder / "best", ".dbf")))
    demo::write_order_table(folder, {{4711, "anna.berger@example.org", ""},
                                     {4712, "bernd.keller@example.org", ""},
                                     {4713, "", "Rückruf erbeten, bitte vormittags"},
                                     {4714, "dora.lang@example.org", ""},
                                     {4715, "", ""},
                                     {4716, "felix.roth@example.org", "Rechnung an die Zentrale"}});
  bool has_fields = false;
  {
    // Opened inside its own block so the handle is released before StrukturErweiterung runs.
    auto t = table::Dbf::open(table::locate_file(folder / "best", ".dbf"), table::OpenMode::Shared, true);
    // A failed open yields a null handle and counts the same as a missing field.
    has_fields = t && t->has_field("EXEMPLARE") && t->has_field("EILIG");
  }
  if (has_fields) return files::Status::ok();
  return StrukturErweiterung(app, "best", {{"EXEMPLARE", 'N', 2, 0}, {"EILIG", 'L', 1, 0}}, app.areas.free_area(),
                             {"xauftrnr"});
}

}  // namespace

OrderForm::OrderForm(App& app_, TableNotices& notices_, const fs::path& folder)
    : app(app_), notices(notices_), index(table::locate_file(folder / "xauftrnr", ".ntx")) {
  // The area must be selected before use so the table opens in area 1.
  app.areas.select(kArea);
  // When use fails the constructor throws, so no dialog is built.
  if (!app.areas.use(table::locate_file(folder / "best", ".dbf"), table::OpenMode::Shared))
    throw table::TableError("Die Auftragstabelle wird gerade exklusiv benutzt.");
  app.areas.current()->go_top();

  dlg = std::make_unique<RecordDialog>(app, notices, nullptr, gui::Point{150, 120}, gui::Size{720, 520});
  dlg->title = "Aufträge";
  dlg->seekOrder = index;
  dlg->create();
  // At eof the dialog is on a new record; otherwise the title reads e.g. "Aufträge - Datensatz 3
  // von 6".
  dlg->newTitle = [this](RecordDialog&) {
    table::Dbf* t = app.areas.area(kArea);
    if (t == nullptr || t->eof()) return std::string("Aufträge - neuer Auftrag");
    return "Aufträge - Datensatz " + std::to_string(t->recno()) + " von " + std::to_string(t->record_count());
  };
  // The engine does not keep indexes: a written order number goes into the index at once.
  dlg->written = [this] {
    try {
      // A table error is caught here, so it does not leave the hook; the user gets a message
      // instead.
      table::rebuild_index(*app.areas.area(kArea), index);
    } catch (const table::TableError& e) {
      gui::message_box(std::string("Der Auftragsindex wurde nicht erneuert: ") + e.what());
    }
  };
  QWidget* area = dlg->drawing_area();

  // Both pages share the same position and size and are stacked as tabs.
  auftrag = new DialogTabPage(area, {10, 90}, {700, 420});
  auftrag->caption = "~Auftrag";
  weitere = new DialogTabPage(area, {10, 90}, {700, 420});
  weitere->caption = "~Weitere Angaben";

  QWidget* p1 = auftrag->drawingArea;
  label(p1, {20, 340}, "A~uftragsnummer");
  auftrnr = new FieldEdit(p1, {200, 340}, {100, 26}, "AUFTRNR");
  label(p1, {20, 295}, "~Kunde");
  kunde = new FieldEdit(p1, {200, 295}, {320, 26}, "KUNDE");
  label(p1, {20, 250}, "Anzahl E~xemplare");
  exemplare = new FieldSpin(p1, {200, 250}, {80, 26}, "EXEMPLARE");
  exemplare->minimum = 0;
  exemplare->maximum = 99;
  eilig = new FieldCheckBox(p1, {200, 205}, {200, 26}, "EILIG");
  eilig->caption = "E~ilig";
  auto* hint = new gui::StaticText(p1, {20, 20}, {660, 60});
  hint->caption = "Enter: nächstes Feld   Bild auf/ab: blättern   Alt + unterstrichener Buchstabe: Feld oder "
                  "Knopf\nAlt+Pfeil auf/ab im Feld Exemplare zählt, auch wenn das Feld die Pfeile selbst braucht.";
  hint->options = gui::StaticText::Left | gui::StaticText::Top;
  hint->setWordWrap(true);

  QWidget* p2 = weitere->drawingArea;
  // The page is 760 high inside a 380-high frame; y counts upward, so the e-mail at 710 sits at
  // the top and the note at 40 lies below the visible part.
  scroll = new DataEntryScrollPage(p2, {10, 10}, {680, 380}, 760);
  QWidget* page = scroll->page();
  label(page, {20, 710}, "E-~Mail des Ansprechpartners");
  email = new FieldEdit(page, {260, 710}, {380, 26}, "ANSP_KTOI");
  auto* far = new gui::StaticText(page, {20, 380}, {600, 200});
  far->caption = "Weiter unten: die Notiz zum Auftrag.\n\nDie Seite ist höher als ihr Rahmen; die Bildlaufleiste "
                 "rechts schiebt sie, die Pfeile um 10 Punkte.";
  far->options = gui::StaticText::Left | gui::StaticText::Top;
  far->setWordWrap(true);
  label(page, {20, 40}, "N~otiz");
  notiz = new browse::XbpGet(page, {260, 40}, {380, 26});
  // The get control is bound through this wrapper, and the wrapper, not the control, is what the
  // dialog registers.
  notiz_field = std::make_unique<GetField>(*notiz, app.areas, kArea, "NOTIZ");

  // E.g. "4711" passes the digit check and is looked up as "  4711"; a failed lookup passes its
  // reason through unchanged.
  auftrnr->valid = [this](const std::string& v) -> Result<> {
    if (!all_digits(v) || std::stol(v) < 1) return Failure{"Die Auftragsnummer muss eine Zahl von 1 bis 999999 sein"};
    const Result<bool> unique = dlg->isIndexUnique(key6(v));
    if (!unique) return Failure{unique.reason()};
    if (!*unique) return Failure{"Auftragsnummer " + v + " gibt es schon"};
    return {};
  };

  // Row 1 holds navigation and row 0 actions; a button sits at x = 10 + column*118 and y = 12 +
  // row*36, so column 5 of row 1 is at (600, 48).
  button(0, 1, "~< zurück", [this] { notices.skip(-1); });
  button(1, 1, "~> vor", [this] { notices.skip(1); });
  button(2, 1, "~[ Anfang", [this] { notices.go_top(); });
  button(3, 1, "~] Letzter", [this] { notices.go_bottom(); });
  button(4, 1, "~Neu", [this] { notices.go_eof(); });
  // Kept so it can be registered as the append control; the move to the last record follows only a
  // successful write.
  anfuegen = button(5, 1, "An~fügen", [this] {
    if (ok_or_tell(dlg->writeData())) notices.go_bottom();
  });
  button(0, 0, "~Speichern", [this] {
    // The record is read back after a successful save so the controls show what was stored.
    if (ok_or_tell(dlg->writeData())) dlg->readData();
  });
  button(1, 0, "~Prüfen", [this] { check_unique(); });
  button(2, 0, "~Liste", [this] { list_orders(); });
  button(5, 0, "~Ende", [this] { gui::postAppEvent(gui::Event::Close, 0, 0, dlg.get()); });

  // Walks the children present now, so every control must already be constructed.
  create_tree(area);
  // Shown with the mark underlined; the key itself is the shortcut manager's.
  for (QObject* o : area->children())
    if (auto* b = dynamic_cast<gui::PushButton*>(o)) {
      b->setText(gui::caption_for_display(b->caption));
      b->setShortcut(QKeySequence());
    }

  // The three edits are bound by their own field names; the spin box and check box get a data link
  // instead.
  for (FieldEdit* e : {auftrnr, kunde, email}) {
    bind_to_field(*e, app.areas, kArea);
    dlg->addEditControl(*e);
  }
  exemplare->dataLink = field_link(app.areas, kArea, "EXEMPLARE");
  eilig->dataLink = field_link(app.areas, kArea, "EILIG");
  dlg->addEditControl(*notiz_field);
  dlg->addEditControl(*exemplare);
  dlg->addEditControl(*eilig);
  dlg->addAppendControl(*anfuegen);
  // Every push button on the drawing area, the append button included, becomes a key control.
  for (QObject* o : area->children())
    if (auto* b = dynamic_cast<gui::PushButton*>(o)) dlg->addKeyControl(*b);
  dlg->addKeyControl(*auftrag);
  dlg->addKeyControl(*weitere);
  // Runs after all key controls, both tab pages included, have been registered.
  dlg->InitShortCuts(*dlg);
  dlg->currentControl = auftrnr;
  // Fills the controls from the first record, which go_top selected above.
  dlg->readData();
}

OrderForm::~OrderForm() {
  // The dialog and its controls go first; the area is selected again in case another became
  // current, then closed.
  dlg.reset();
  app.areas.select(kArea);
  app.areas.close_area();
}

void OrderForm::show() {
  dlg->show();
  dlg->activateWindow();
  dlg->setDisplayFocus();
}

gui::PushButton* OrderForm::button(int column, int row, const std::string& caption, std::function<void()> action) {
  auto* b = new gui::PushButton(dlg->drawing_area(), {10 + column * 118, 12 + row * 36}, {110, 30});
  b->caption = caption;
  b->activate = std::move(action);
  return b;
}

void OrderForm::label(QWidget* parent, gui::Point pos, const std::string& caption) {
  auto* l = new gui::StaticText(parent, pos, {230, 26});
  l->caption = caption;
}

// Shows a message in each of the three outcomes and returns true only when the lookup succeeded
// and found no entry.
bool OrderForm::check_unique() {
  const std::string v = auftrnr->text();
  if (!all_digits(v)) {
    gui::message_box("Die Auftragsnummer muss eine Zahl von 1 bis 999999 sein.", "Prüfen");
    return false;
  }
  const Result<bool> unique = dlg->isIndexUnique(key6(v));
  gui::message_box(!unique   ? unique.reason() + "."
                   : *unique ? "Auftragsnummer " + v + " ist eindeutig."
                             : "Auftragsnummer " + v + " gibt es schon.",
                   "Prüfen");
  return unique && *unique;
}

void OrderForm::list_orders(const std::function<void(ConsoleWindow&)>& listed) {
  RunWin(notices, dlg.get(), [&](ConsoleWindow& w) {
    table::Dbf* t = app.areas.area(kArea);
    w.write("   Nr.  Kunde                           E-Mail\r\n");
    // Walks records 1 to record_count with go_to, which leaves the record pointer on the last
    // record.
    for (std::uint32_t r = 1; t != nullptr && r <= t->record_count(); ++r) {
      t->go_to(r);
      w.write(t->get("AUFTRNR") + "  " + t->get("KUNDE") + "  " + t->get("ANSP_KTOI") + "\r\n");
    }
    w.write("\r\nWeiter mit einer Taste ...");
    // The optional callback runs after the list is written and before waiting for a key.
    if (listed) listed(w);
    gui::WindowLoop(w, {.ends = [](const gui::AppEvent& e) {
                      // The window ends on a key event whose key is not None.
                      return e.code == gui::Event::Key && e.mp1 != gui::key::None;
                    }}).run();
  }, {90, 20}, {0, 0}, "Auftragsliste");
}

}  // namespace orvex::examples

/*
 * Turns the command line into Options with CLI11, with German help labels and German error texts.
 * parse_options starts from a preset, lets CLI11 fill the fields, then checks the interval with
 * check_interval (which reads it through leading_number) and splits each --lpt value into port and
 * target. A parse error goes through german(), which picks a text by the CLI11 exception type and
 * the first "--option" in the English message. Help and version requests return a fresh Options
 * that holds only that text. asks_headless looks for --headless in the raw arguments without
 * parsing them.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <sstream>

namespace orvex {

namespace {

// 6000 hundredths a minute must fit the timer's int.
constexpr double kMaxIntervalMinutes = 100000.0;

// CLI11 adds "Needs:" and "Excludes:" in English to such options; their German texts say it.
class HelpFormatter : public CLI::Formatter {
 public:
  // A custom option text wins; a flag (type size 0) shows nothing after its name; otherwise the
  // type name label, and " ..." for an option that takes any number of values.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    std::string out;
    if (opt->get_type_size() == 0) return out;
    if (!opt->get_type_name().empty()) out += " " + get_label(opt->get_type_name());
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    return out;
  }
};

}  // namespace

// Reads a number at the start like "atof" on the leading part: spaces only (not tabs), an optional
// sign, digits, an optional fraction, no exponent. " 2.5min" gives 2.5, "-.5" gives -0.5.
double leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, digits = true;
  }
  // "abc", "+" or "." have no digit and give 0, which the interval check accepts as "no timer".
  if (!digits) return 0.0;
  // strtod sees only the scanned slice, so text after the number cannot change the result.
  return std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
}

// Zero and text without a number pass; only a negative number or one over the limit fails.
Result<> check_interval(std::string_view text) {
  const double minutes = leading_number(text);
  if (minutes < 0) {
    return Failure{"Ungültiges Intervall \"" + std::string(text) +
                   "\": eine negative Minutenzahl gibt es nicht. Bitte die Minuten zwischen zwei Sendungen angeben, "
                   "z. B. 2 oder 0.5 (0: nur mit SENDEN)."};
  }
  // 100000 minutes is 600,000,000 hundredths, still within int; a long digit string that strtod
  // turns into infinity fails here as well.
  if (!(minutes <= kMaxIntervalMinutes)) {
    return Failure{"Ungültiges Intervall \"" + std::string(text) + "\": höchstens " +
                   std::to_string(static_cast<int>(kMaxIntervalMinutes)) + " Minuten zwischen zwei Sendungen."};
  }
  return {};
}

// Only the exact argument "--headless" counts, in any place after the program name.
bool asks_headless(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") return true;
  return false;
}

namespace {

// The first "--option" named in a parser message, or empty.
std::string option_in(const std::string& message) {
  // In "--pace: bad value" this gives "--pace"; the name ends at the first character that is
  // neither a letter, a digit nor '-'.
  const auto start = message.find("--");
  if (start == std::string::npos) return {};
  auto end = start + 2;
  while (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '-')) ++end;
  return message.substr(start, end - start);
}

// The parser speaks English; the operator gets German.
std::string german(const CLI::ParseError& e) {
  const std::string what = e.what();
  const std::string option = option_in(what);
  const std::string named = option.empty() ? std::string() : " " + option;
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // Keeps what follows the first ": " in the parser's message, or the whole message when there
    // is none.
    const auto colon = what.find(": ");
    return "Unbekannte oder überzählige Angabe: " + (colon == std::string::npos ? what : what.substr(colon + 2));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    return "Bei der Angabe" + named + " fehlt der Wert oder es sind zu viele Werte.";
  }
  // Conversion and validation errors share a text; --pace and --alerts get hints that match their
  // validators.
  if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr ||
      dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    if (option == "--pace") return "Ungültiger Wert für --pace: bitte eine Zahl ab 0 angeben (1 = normal, 0 = ohne Pausen).";
    if (option == "--alerts") return "Ungültiger Wert für --alerts: bitte new oder all angeben.";
    return "Ungültiger Wert für die Angabe" + named + ".";
  }
  // Every other parse error, such as two of the excluded maintenance flags together, lands here.
  return "Die Befehlszeile ist nicht verständlich" + (named.empty() ? std::string() : " (bei" + named + ")") + ".";
}

}  // namespace

Result<Options> parse_options(int argc, const char* const* argv, const Options& preset) {
  // Fields the command line does not name keep the preset's values; the interval is parsed into a
  // local string and stored only after its check.
  Options o = preset;
  std::string interval = preset.cTimerMin;
  CLI::App cli{"ORVEX-Mail - automatisches Mail-Programm", "orvex-mail"};
  cli.formatter(std::make_shared<HelpFormatter>());
  cli.get_formatter()->label("Usage", "Aufruf");
  cli.get_formatter()->label("OPTIONS", "OPTIONEN");
  cli.get_formatter()->label("Positionals", "Argumente");
  cli.get_formatter()->label("REQUIRED", "NÖTIG");
  cli.option_defaults()->group("Optionen");
  cli.set_help_flag("-h,--help", "diese Hilfe zeigen und beenden");
  cli.set_version_flag("--version", std::string("orvex-mail ") + ORVEX_VERSION, "die Versionsnummer zeigen und beenden");
  cli.footer("Einstellungen des Rechners: /etc/orvex-mail/orvex-mail.conf (interval, alerts, drives, workdir; "
             "ORVEX_CONFIG nennt eine andere Datei, leer: keine); Befehlszeile und ORVEX_DRIVES gehen vor.");
  // The positional is taken as a string, so "0.5" or "abc" reach check_interval instead of failing
  // in CLI11.
  cli.add_option("INTERVAL", interval,
                 "Minuten zwischen zwei Sendungen (Vorgabe 2, auch 0.5; 0 oder keine Zahl: kein Zeitgeber, "
                 "Sendungen nur mit SENDEN)")
      ->type_name("MINUTEN");
  cli.add_option("--drive", o.drives,
                 "Laufwerk L=VERZEICHNIS, mehrfach (auch ORVEX_DRIVES=\"C=/a;T=/b\")")
      ->type_name("L=DIR")
      // One value each time, so that "--drive C=/x 2" leaves the 2 to INTERVAL.
      ->allow_extra_args(false);
  // pace is kept to ask later whether --pace was given; the validator's description is emptied so
  // that the help text does not show it.
  auto* pace = cli.add_option("--pace", o.pace, "Faktor der Bedienerpausen (Vorgabe 1, mit --headless 0; 0 = keine Pausen)")
      ->type_name("FAKTOR")
      ->check(CLI::Validator(CLI::NonNegativeNumber).description(""));
  cli.add_flag("--headless", o.headless,
               "ohne Bildschirm als Dienst: Sendungen sofort und dann alle INTERVAL Minuten, SIGTERM/SIGINT "
               "beendet nach dem laufenden Auftrag, SIGHUP startet dann mit neu gelesenen Einstellungen neu; "
               "Meldungen nach Regel beantwortet, je Auftrag eine Zeile auf stdout");
  cli.add_flag("--once", o.once,
               "eine Sendung, dann normales Ende (Exit 0 nur, wenn die Runde vollständig lief)");
  cli.add_option("--alerts", o.alerts,
                 "Fehlermails: all = nach jeder Sendung mit Fehlern (Vorgabe), new = nur wenn sich etwas geändert hat, "
                 "dazu einmal am Tag, solange Fehler bestehen")
      ->type_name("new|all")
      ->check(CLI::IsMember({"new", "all"}).description(""));
  cli.add_flag("--verbose", o.verbose, "mit --headless: auch jede Änderung der Anzeigen auf stdout");
  auto* connection = cli.add_flag("--edit-connection", o.edit_connection,
                                  "Wartung: Verbindungsdaten bearbeiten (wie Start mit Strg+Umschalt)");
  auto* whitelist = cli.add_flag("--edit-whitelist", o.edit_whitelist,
                                 "Wartung: Whitelist bearbeiten (wie Start mit Strg)");
  auto* import = cli.add_flag("--import-addresses", o.import_addresses,
                              "Wartung: Adressen aus CMail\\NeueWMails.csv in die Whitelist übernehmen (wie Start mit Strg+Alt)");
  // Any two of the three maintenance flags together make CLI11 throw a parse error.
  connection->excludes(whitelist)->excludes(import);
  whitelist->excludes(import);
  cli.add_option("--lpt1", o.lpt1,
                 "Textdrucker LPT1: Gerät oder Datei (wird angehängt) oder Druckbefehl (Vorgabe: lp)")
      ->type_name("PFAD|BEFEHL");
  // Raw "PORT=TARGET" strings, split and checked only after parsing.
  std::vector<std::string> lpt;
  cli.add_option("--lpt", lpt,
                 "Textdrucker-Anschluss zuordnen, wiederholbar: LPT2=/dev/usb/lp0 oder \"LPT3=lp -d Kyocera\"")
      ->type_name("ANSCHLUSS=PFAD|BEFEHL")
      ->allow_extra_args(false);
  cli.add_option("--print-pdf", o.print_pdf, "grafischer Druck in diese PDF-Datei statt auf den Standarddrucker")
      ->type_name("DATEI");
  auto* status = cli.add_flag("--status", o.status,
                              "Stand zeigen und beenden: Aufträge im Ausgang, Failure- und Quarantine-Ordner "
                              "mit Grund, letzter Sendelauf; nur lesend, auch während der Dienst läuft");
  // --json without --status is a parse error.
  cli.add_flag("--json", o.json, "mit --status: als JSON für die Überwachung")->needs(status);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // A fresh Options, not the preset: the caller can tell a help request by its non-empty help.
    Options asked;
    asked.help = cli.help();
    return asked;
  } catch (const CLI::CallForVersion& v) {
    Options asked;
    asked.help = v.what() + std::string("\n");
    return asked;
  } catch (const CLI::ParseError& e) {
    return Failure{"orvex-mail: " + german(e) + "\nHilfe: orvex-mail --help\n"};
  }
  // Nobody watches the panels of a service: its pauses would only slow the mail down.
  if (o.headless && pace->count() == 0) o.pace = 0;
  // A bad interval ends parsing before any --lpt value is looked at.
  if (const Result<> fine = check_interval(interval); !fine) return Failure{"orvex-mail: " + fine.reason() + "\n"};
  for (const std::string& m : lpt) {
    const auto eq = m.find('=');
    std::string port = m.substr(0, eq == std::string::npos ? 0 : eq);
    // The port is upper-cased, so "lpt2=/dev/usb/lp0" is stored under "LPT2".
    for (char& c : port) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "LPT2" without '=', "=x" and "LPT2=" are all refused.
    if (eq == std::string::npos || port.empty() || eq + 1 >= m.size())
      return Failure{"orvex-mail: --lpt " + m + ": erwartet ANSCHLUSS=PFAD|BEFEHL, z. B. LPT2=/dev/usb/lp0\n"};
    // The same port named twice keeps its last target.
    o.lpt[port] = m.substr(eq + 1);
  }
  o.cTimerMin = interval;
  return o;
}

}  // namespace orvex

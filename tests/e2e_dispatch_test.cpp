// One dispatch round through the real orvex-mail, the real cmail and the real test server.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text/codepage.h"
#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;
using Places = std::vector<std::string>;

// Returns the first mail whose envelope recipients include rcpt exactly, with case counting, or
// nullptr. A mail sent to several recipients is found under each of them.
const Received* mail_to(const std::vector<Received>& mails, const std::string& rcpt) {
  for (const auto& m : mails)
    if (std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), rcpt) != m.rcpt_tos.end()) return &m;
  return nullptr;
}

// Only the port is set; every other demo::Server field keeps its default.
demo::Server server_settings(int port) {
  demo::Server s;
  s.port = port;
  return s;
}

TEST(EndToEnd, DemoJobsTakeEveryRoad) {
  // The one address given here is the address of the job expected in Ausgang/failure, logged as F.
  auto server = start_server({"abgelehnt@example.org"});
  Root root;
  // Writes the demo data root with its jobs and points its server settings at this test server.
  demo::make_demo(root.layout(), server_settings(server->port()));
  root.install_cmail();

  // Runs until the outbox is done. The exit code is 0 even though one job failed and one was
  // quarantined.
  const RunResult run = root.run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(has(run.output, "alle Sendungen bearbeitet!")) << run.output;

  const auto places = root.job_places();
  // Each job file name maps to every folder below CMail that holds it. The 004714 job with two
  // addresses is split into -1 and -2 parts, which are sent, and its original is archived.
  const std::map<std::string, Places> expected = {
      {"Sterbefall_2024-05-17_004711_1.ausg", {"gesendet/004711/Sterbefall"}},
      {"Sterbefall_2024-05-17_004712_1.ausg", {"gesendet/004712/Sterbefall"}},
      {"Vorsorge_2024-05-17_004713_1.ausg", {"gesendet/004713/Vorsorge"}},
      {"Rechnung_2024-05-17_004714_1.ausg", {"Ausgang/Archiv"}},
      {"Rechnung_2024-05-17_004714_1-1.ausg", {"gesendet/004714/Rechnung"}},
      {"Rechnung_2024-05-17_004714_1-2.ausg", {"gesendet/004714/Rechnung"}},
      {"Sterbefall_2024-05-17_004715_1.ausg", {"Ausgang/quarantine"}},
      {"Sterbefall_2024-05-17_004716_1.ausg", {"Ausgang/failure"}},
      {"Auftrag_2024-05-18_004717_1.ausg", {"gesendet/004717/Auftrag"}},
  };
  EXPECT_EQ(places, expected);
  const fs::path sent = root.cmail_dir() / "gesendet" / "004711" / "Sterbefall";
  EXPECT_TRUE(fs::exists(sent / "Sterbefall_2024-05-17_004711_1.result"));
  // The filed copy of the attachment must start with the PDF signature.
  EXPECT_EQ(read_text(sent / "Sterbefall_2024-05-17_004711_1.pdf").substr(0, 5), "%PDF-");
  EXPECT_TRUE(fs::exists(root.outbox() / "failure" / "Sterbefall_2024-05-17_004716_1.result"));

  // The log: one record per outcome, with the address as finally used after the lookup.
  auto rows = root.log_rows();
  // Keeps the first two fields and the last one, so "004711|M|DATUM|ZEIT|FORMULAR|anna..." becomes
  // "004711|M|anna...". The inner find starts after the first bar, so the second bar ends the kept
  // prefix.
  for (auto& r : rows) r = r.substr(0, r.find('|', r.find('|') + 1)) + "|" + r.substr(r.rfind('|') + 1);
  // Sorted because the order of rows in the log table is not part of what is checked.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "004711|M|anna.berger@example.org", "004712|M|bernd.keller@example.org",
                      "004713|M|Carla.Huber@example.org", "004714|M|dora.lang@example.org",
                      "004714|M|emil.wolf@example.org", "004715|Q|fremd@example.com",
                      "004716|F|abgelehnt@example.org", "004717|M|felix.roth@example.org"}));

  // Seven mails are awaited: six customers plus the postmaster report. The quarantined job sends
  // nothing, and the refused address gets no delivery.
  const auto mails = received_at_least(*server, 7);
  for (const char* to : {"anna.berger@example.org", "bernd.keller@example.org", "Carla.Huber@example.org",
                         "dora.lang@example.org", "emil.wolf@example.org", "felix.roth@example.org"})
    EXPECT_NE(mail_to(mails, to), nullptr) << to;
  // The address that is not on the whitelist never reaches the server.
  EXPECT_EQ(mail_to(mails, "fremd@example.com"), nullptr);
  const Received* anna = mail_to(mails, "anna.berger@example.org");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->subject, "Sterbefall 004711");
  EXPECT_TRUE(has(anna->body, "Mit freundlichen Grüßen")) << anna->body;
  // Only the form PDF is attached.
  EXPECT_EQ(anna->attachments.size(), 1u);
  const Received* felix = mail_to(mails, "felix.roth@example.org");
  ASSERT_NE(felix, nullptr);
  EXPECT_EQ(felix->subject, "Formular für Sterbefall");  // a job with only an address

  // The error report to the postmaster carries the whole closing report.
  const Received* report = mail_to(mails, "postmaster@orvex-mail.de");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->subject, "F E H L E R - Meldung von Brevor");
  for (const char* part : {"A C H T U N G :", "Beim Senden einer Mail sind folgende nicht automatisch "
                                              "korrigierbare Fehler passiert!",
                           "Abschluss-Meldung um", "alle Sendungen bearbeitet!", "ABER:",
                           "Fehlerdateien im Failure-Ordner.", "Fehlerdateien im Quarantine-Ordner.",
                           "Sterbefall_2024-05-17_004716_1.ausg - Fehler",
                           "Sterbefall_2024-05-17_004715_1.ausg - Adresse?"})
    EXPECT_TRUE(has(report->body, part)) << part << "\n" << report->body;
}

TEST(EndToEnd, MarkGoesToTheFirstOccurrenceOfTheName) {
  auto server = start_server();
  Root root;
  demo::make_root(root.layout(), server_settings(server->port()), {"a@example.org"}, {});
  // "11_a.ausg" ends in "1_a.ausg", so a plain search for the shorter name first matches inside
  // the line of the longer one.
  demo::write_job(root.layout(), "11_a.ausg", "a@example.org|||eins|||Text|||" + demo::form_pdf_winpath());
  demo::write_job(root.layout(), "1_a.ausg", "a@example.org|||zwei|||Text|||" + demo::form_pdf_winpath());
  root.install_cmail();

  const RunResult run = root.run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // 11_a.ausg is listed first; the mark for 1_a.ausg lands inside its line.
  EXPECT_TRUE(has(run.output, "11_a.ausg - erledigt! - erledigt!")) << run.output;
  // Despite the misplaced mark, both jobs are logged and both mails go out.
  EXPECT_EQ(root.log_rows().size(), 2u);
  EXPECT_EQ(received(*server).size(), 2u);
}

TEST(EndToEnd, ResultWithNeitherStatusLeavesTheJobForTheNextRound) {
  Root root;
  // Port 1 and no server are used: the script below stands in for the client and never connects.
  demo::make_root(root.layout(), server_settings(1), {"a@example.org"}, {});
  demo::write_job(root.layout(), "Brief_2024-05-17_004711_1.ausg", "a@example.org|||Betreff|||Text");
  // ${a#-results:} strips the prefix and leaves the result file path. The status written there is
  // neither sent nor failed.
  root.install_script(R"(for a in "$@"; do
  case $a in -results:*) printf '{"status": "deferred"}' > "${a#-results:}" ;; esac
done)");

  const RunResult run = root.run();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The job stays in the outbox, and so does its result file, so the next round sees it again.
  EXPECT_EQ(root.job_places(), (std::map<std::string, Places>{{"Brief_2024-05-17_004711_1.ausg", {"Ausgang"}}}));
  EXPECT_TRUE(fs::exists(root.outbox() / "Brief_2024-05-17_004711_1.result"));
  EXPECT_TRUE(root.log_rows().empty());
  EXPECT_FALSE(has(run.output, "erledigt!"));
}

TEST(EndToEnd, NoResultFileStopsTheRoundAndTellsThePostmaster) {
  auto server = start_server();
  Root root;
  demo::make_root(root.layout(), server_settings(server->port()), {"a@example.org"}, {});
  demo::write_job(root.layout(), "Brief_2024-05-17_004711_1.ausg", "a@example.org|||Betreff|||Text");
  demo::write_job(root.layout(), "Brief_2024-05-17_004712_1.ausg", "a@example.org|||Betreff|||Text");
  root.install_cmail();
  // Job mails get no answer (and no exit code 0, which says accepted); the error mail goes
  // through the real client.
  const fs::path real_cmail = root.set_aside_cmail();
  // The real client is exec'd only when an argument is -results:Fehlermail.result, that is, for
  // the error mail. Every job mail exits 1 and writes no result file.
  root.install_script("for a in \"$@\"; do [ \"$a\" = -results:Fehlermail.result ] && exec \"" +
                      real_cmail.string() + "\" \"$@\"; done\nexit 1");

  const RunResult run = root.run();
  // A round stopped for lack of an answer ends with exit code 1.
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_TRUE(has(run.output, "Keine Rückmeldung vom Mail-Server.")) << run.output;
  EXPECT_TRUE(has(run.output, "Probleme beim Senden!")) << run.output;
  EXPECT_FALSE(has(run.output, "alle Sendungen bearbeitet!"));
  // The pass stopped at the first job: both stay, nothing is logged.
  EXPECT_EQ(root.job_places().size(), 2u);
  // Both jobs are still plain outbox files, since the pass ended before the second job was tried.
  for (const auto& [name, where] : root.job_places()) EXPECT_EQ(where, Places{"Ausgang"}) << name;
  EXPECT_TRUE(root.log_rows().empty());

  const auto mails = received_at_least(*server, 1);
  ASSERT_EQ(mails.size(), 1u);
  // The only mail the server got is the report to the postmaster.
  EXPECT_EQ(mails[0].rcpt_tos, Places{"postmaster@orvex-mail.de"});
  EXPECT_EQ(mails[0].subject, "F E H L E R - Meldung von CMail");
  EXPECT_TRUE(has(mails[0].body, "A C H T U N G :")) << mails[0].body;
  EXPECT_TRUE(has(mails[0].body, "Vermutlich:")) << mails[0].body;
  EXPECT_TRUE(has(mails[0].body, "Keine Rückmeldung vom Mail-Server.")) << mails[0].body;
}

}  // namespace
}  // namespace orvex::e2e

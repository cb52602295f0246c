/*
 * Opens a print job on a named or default printer, or on a PDF file when a PDF path is set and no
 * printer is named, and draws text on it in tenths of a millimetre. open gives a PresentationSpace
 * without a painter; start_document begins the QPainter, and end_document, which the destructor
 * also runs, finishes it. Drawing and page breaks do nothing while no document is open. y counts
 * up from the bottom of the printable area, and font metrics come back in the same tenths.
 */
#include "platform/print/printer.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>

namespace orvex::print {

namespace {

// Process-wide PDF target; an empty path means print to a printer.
std::filesystem::path& pdf_setting() {
  static std::filesystem::path pdf;
  return pdf;
}

// Trims spaces only; a string of nothing but spaces gives an empty one.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// ASCII letters only; other bytes stay as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Millimetres to rounded tenths: 210.0 mm gives 2100.
int tenths(double mm) { return static_cast<int>(std::lround(mm * 10.0)); }

}  // namespace

void set_pdf_output(const std::filesystem::path& pdf) { pdf_setting() = pdf; }
const std::filesystem::path& pdf_output() { return pdf_setting(); }

// For "12.Courier Fett", the digits before the first dot give the size (default 10, at most three
// digits, at least 1), and the rest is the face. A non-numeric prefix is still cut off. A trailing
// " FETT" in any case sets bold and is removed, leaving "Courier", 12 pt, bold, fixed pitch.
QFont printer_font(const std::string& compound_name) {
  int points = 10;
  std::string face = compound_name;
  if (const auto dot = compound_name.find('.'); dot != std::string::npos) {
    const std::string size = trim(compound_name.substr(0, dot));
    if (!size.empty() && size.find_first_not_of("0123456789") == std::string::npos && size.size() < 4)
      points = std::max(1, std::stoi(size));
    face = compound_name.substr(dot + 1);
  }
  face = trim(face);
  bool bold = false;
  const std::string up = upper(face);
  // Length above 5 keeps a name that is only " FETT" from turning into an empty face.
  if (up.size() > 5 && up.ends_with(" FETT")) {
    bold = true;
    face = trim(face.substr(0, face.size() - 5));
  }
  QFont font(QString::fromStdString(face));
  const std::string family = upper(face);
  const bool typewriter = family.find("COURIER") != std::string::npos ||
                          family.find("CONSOLAS") != std::string::npos ||
                          family.find("MONO") != std::string::npos;
  if (typewriter) {
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  } else if (family.find("TIMES") != std::string::npos) {
    font.setStyleHint(QFont::Serif);
  }
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

Result<std::unique_ptr<PresentationSpace>> PresentationSpace::open(const std::string& printer_name,
                                                                   int orientation) {
  std::unique_ptr<PresentationSpace> ps(new PresentationSpace);
  // An empty printer name goes to PDF only when set_pdf_output gave a path; otherwise the default
  // printer is used.
  if (printer_name.empty() && !pdf_output().empty()) {
    ps->printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    ps->printer_->setOutputFormat(QPrinter::PdfFormat);
    ps->printer_->setOutputFileName(QString::fromStdString(pdf_output().string()));
    ps->printer_->setPageSize(QPageSize(QPageSize::A4));
    ps->name_ = pdf_output().string();
  } else {
    const QPrinterInfo info = printer_name.empty()
                                  ? QPrinterInfo::defaultPrinter()
                                  : QPrinterInfo::printerInfo(QString::fromStdString(printer_name));
    if (info.isNull()) {
      // Qt would print silently into nothing.
      return Failure{printer_name.empty()
                         ? "Es ist kein Standarddrucker eingerichtet (CUPS). Der Text wurde nicht gedruckt."
                         : "Den Drucker \"" + printer_name + "\" gibt es nicht. Der Text wurde nicht gedruckt."};
    }
    ps->printer_ = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    ps->name_ = info.printerName().toStdString();
  }
  // Orientation 2 means landscape; any other value gives portrait.
  ps->printer_->setPageOrientation(orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
  ps->printer_->setDocName("ORVEX-Mail");
  return ps;
}

PresentationSpace::~PresentationSpace() { end_document(); }

// In tenths: left and right are measured from the left edge, bottom and top from the bottom edge.
// For A4, 297 mm high with 5 mm margins, bottom is 50 and top is 2920.
PaperSize PresentationSpace::paper() const {
  const QPageLayout layout = printer_->pageLayout();
  const QRectF full = layout.fullRect(QPageLayout::Millimeter);
  const QRectF paint = layout.paintRect(QPageLayout::Millimeter);
  PaperSize p;
  p.width = tenths(full.width());
  p.height = tenths(full.height());
  p.left = tenths(paint.left());
  p.right = tenths(paint.right());
  p.bottom = tenths(full.height() - paint.bottom());
  p.top = tenths(full.height() - paint.top());
  return p;
}

Result<> PresentationSpace::start_document() {
  // Already open: success without a second begin.
  if (painter_) return {};
  painter_ = std::make_unique<QPainter>();
  if (!painter_->begin(printer_.get())) {
    // Dropping the painter keeps document_open false after a refused job.
    painter_.reset();
    return Failure{"Der Drucker \"" + name_ + "\" nimmt keinen Auftrag an. Der Text wurde nicht gedruckt."};
  }
  // A font set by set_font before the document opened takes effect here.
  painter_->setFont(font_);
  return {};
}

void PresentationSpace::end_document() {
  if (!painter_) return;
  painter_->end();
  painter_.reset();
}

bool PresentationSpace::document_open() const { return painter_ != nullptr; }

void PresentationSpace::new_page() {
  if (painter_) printer_->newPage();
}

// Resolution is in dots per inch, which is 254 tenths, so 1200 dpi gives about 4.72 dots per
// tenth.
double PresentationSpace::dots_per_tenth() const { return printer_->resolution() / 254.0; }

void PresentationSpace::set_font(const QFont& font) {
  font_ = font;
  if (painter_) painter_->setFont(font_);
}

void PresentationSpace::draw_string(int x, int y, const std::string& utf8) {
  if (!painter_) return;
  const double k = dots_per_tenth();
  // Printable height in tenths; y 0 puts the text's baseline on the bottom of the printable area,
  // and x counts from its left edge.
  const double printable_height = paper().top - paper().bottom;
  painter_->drawText(QPointF(x * k, (printable_height - y) * k), QString::fromStdString(utf8));
}

// Width only; the height returned is always 0.
std::pair<int, int> PresentationSpace::text_box(const std::string& utf8) const {
  const QFontMetricsF m(font_, printer_.get());
  return {static_cast<int>(std::lround(m.horizontalAdvance(QString::fromStdString(utf8)) / dots_per_tenth())), 0};
}

int PresentationSpace::char_width() const {
  // The metrics use the printer's resolution and are converted to rounded tenths.
  const QFontMetricsF m(font_, printer_.get());
  return static_cast<int>(std::lround(m.averageCharWidth() / dots_per_tenth()));
}

int PresentationSpace::font_height() const {
  const QFontMetricsF m(font_, printer_.get());
  return static_cast<int>(std::lround(m.height() / dots_per_tenth()));
}

int PresentationSpace::descent() const {
  const QFontMetricsF m(font_, printer_.get());
  return static_cast<int>(std::lround(m.descent() / dots_per_tenth()));
}

}  // namespace orvex::print

#pragma once
// The graphic printer: a presentation space on the system's default printer (CUPS), or on a PDF
// file, measured in tenths of a millimetre from the lower left corner of the printable area.
#include <QFont>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/result/result.h"

class QPainter;
class QPrinter;

namespace orvex::print {

// The paper in tenths of a millimetre, origin at the paper's lower left corner: its size and
// the printable area (left, bottom, right, top).
struct PaperSize {
  int width = 0, height = 0, left = 0, bottom = 0, right = 0, top = 0;
};

// Process setting: graphic jobs go to this PDF file instead of the default printer (tests,
// screenshots). Empty: the default printer.
void set_pdf_output(const std::filesystem::path& pdf);
const std::filesystem::path& pdf_output();

// "10.COURIER NEW", "12.Courier New Fett": size in points, a dot, the face; "Fett" makes it bold.
// Typewriter faces get a fixed-pitch hint, so a machine without them takes a metric twin.
QFont printer_font(const std::string& compound_name);

class PresentationSpace {
 public:
  // A space on the named printer (empty: the default printer, or the PDF output when set).
  // orientation 1 portrait, 2 landscape. A German reason when there is no printer.
  static Result<std::unique_ptr<PresentationSpace>> open(const std::string& printer_name, int orientation);
  ~PresentationSpace();
  PresentationSpace(const PresentationSpace&) = delete;
  PresentationSpace& operator=(const PresentationSpace&) = delete;

  PaperSize paper() const;
  const std::string& printer_name() const { return name_; }

  // Opens the document on the device; a German reason when the device refuses.
  Result<> start_document();
  void end_document();
  bool document_open() const;
  void new_page();

  void set_font(const QFont& font);
  // Draws with the base line starting at (x, y) in 0.1 mm, y upwards from the printable bottom.
  void draw_string(int x, int y, const std::string& utf8);
  // Offset from the start point to where a following string would begin (0.1 mm).
  std::pair<int, int> text_box(const std::string& utf8) const;
  int char_width() const;   // of the selected font, 0.1 mm
  int font_height() const;  // line height, 0.1 mm
  int descent() const;

 private:
  PresentationSpace() = default;
  double dots_per_tenth() const;

  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<QPainter> painter_;
  std::string name_;
  QFont font_;
};

}  // namespace orvex::print

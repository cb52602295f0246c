/*
 * Answers a classic metric index from the desktop size or the current Qt style; indices the switch
 * does not list give 0.
 */
#include "toolkit/system_metrics.h"

#include <QApplication>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include "platform/gui/desktop.h"

namespace orvex {

int XbpGetSystemMetrics(int index) {
  QStyle* style = QApplication::style();
  switch (index) {
    case 0: return gui::desktop_size().w;
    case 1: return gui::desktop_size().h;
    case 2:
    case 3: return style->pixelMetric(QStyle::PM_ScrollBarExtent);
    case 4: {
      // The style's title-bar height depends on the window flags passed in the option.
      QStyleOptionTitleBar opt;
      opt.titleBarFlags = Qt::Window | Qt::WindowTitleHint;
      return style->pixelMetric(QStyle::PM_TitleBarHeight, &opt);
    }
    case 7:
    case 8: return style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    case 15: {
      // A temporary menu bar with one menu yields the style's menu-bar height.
      QMenuBar bar;
      bar.addMenu(QStringLiteral("Datei"));
      return bar.sizeHint().height();
    }
    default: return 0;
  }
}

}  // namespace orvex

/*
 * Loads Qt's German base translation from Qt's translations directory and installs it into the
 * running application, at most once.
 */
#include "platform/gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvex::gui {

bool install_german_translations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  static const QString kName = QStringLiteral("orvex_qtbase_de");
  // A direct child translator with this object name marks an earlier install, so later calls
  // return true without loading again.
  if (app->findChild<QTranslator*>(kName, Qt::FindDirectChildrenOnly) != nullptr) return true;
  auto* translator = new QTranslator(app);  // lives as long as the application
  translator->setObjectName(kName);
  if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A failed load leaves nothing installed.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace orvex::gui

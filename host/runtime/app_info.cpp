/*
 * Writes the compiled-in identity into QCoreApplication's static settings, where Qt looks when
 * later code asks it for per-application paths.
 */
#include "app_info.h"

#include <QCoreApplication>
#include <QString>

namespace corvella {

void configure_application_identity() {
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setOrganizationDomain(QString());
  QCoreApplication::setApplicationName(QString::fromUtf8(kBundleId));
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVELLA_VERSION));
}

}  // namespace corvella

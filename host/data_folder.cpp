#include "data_folder.h"

#include <QStandardPaths>

namespace corvella {

std::filesystem::path app_data_dir() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dir.isEmpty()) return {};
  return std::filesystem::path(dir.toStdString());
}

}  // namespace corvella

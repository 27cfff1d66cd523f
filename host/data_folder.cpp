#include "data_folder.h"

#include <QFile>
#include <QStandardPaths>

namespace corvella {

std::filesystem::path to_native_path(const QString& path) {
#ifdef _WIN32
  // Windows paths are UTF-16: the wide form keeps every character of the name.
  return std::filesystem::path(path.toStdWString());
#else
  // Elsewhere the file system takes the bytes Qt would use for the same name.
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

std::filesystem::path app_data_dir() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dir.isEmpty()) return {};
  return to_native_path(dir);
}

}  // namespace corvella

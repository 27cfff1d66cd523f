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

Expected<std::filesystem::path> app_data_folder() {
#if !defined(_WIN32) && !defined(__APPLE__)
  // Qt falls back to "/" without HOME and takes a relative XDG_DATA_HOME as it is.
  const QByteArray xdg = qgetenv("XDG_DATA_HOME");
  if (!xdg.isEmpty() && !std::filesystem::path(xdg.toStdString()).is_absolute())
    return Failure{"XDG_DATA_HOME is not an absolute path"};
  if (xdg.isEmpty()) {
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) return Failure{"HOME is not set"};
    if (!std::filesystem::path(home.toStdString()).is_absolute()) return Failure{"HOME is not an absolute path"};
  }
#endif
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (dir.isEmpty()) return Failure{"the platform names no writable application data location"};
  std::filesystem::path path = to_native_path(dir);
  if (!path.is_absolute()) return Failure{"the platform names a relative application data location"};
  return path;
}

std::filesystem::path app_data_dir() {
  auto folder = app_data_folder();
  return folder ? *folder : std::filesystem::path();
}

}  // namespace corvella

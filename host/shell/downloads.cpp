/*
 * Decides for each download the profile reports whether it is saved, and under which name.
 * accept_page_downloads connects on_download to the profile; the handler has is_page_csv_download
 * check the page, the blob address and the name, then looks for a free name in the chosen folder,
 * and only then accepts. A failure at either step cancels the request.
 */
#include "downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "app_scheme.h"

namespace corvella {

namespace {

// Bounds the disk lookups for one download: when "name (10000).csv" is taken too, the search gives
// up and the request is cancelled.
constexpr int kMaxNumberedNames = 10000;

bool is_app_page(const QUrl& url) {
  return url.scheme() == QString::fromLatin1(kAppScheme) && url.host() == QLatin1String("ui");
}

void on_download(QWebEngineDownloadRequest* request) {
  const QWebEnginePage* page = request->page();
  const QString name = request->suggestedFileName();
  if (!page || request->isSavePageDownload() || !is_page_csv_download(page->url(), request->url(), name)) {
    request->cancel();
    return;
  }
  const QDir folder(download_folder());
  const QString free_name = unique_file_name(folder, name);
  if (free_name.isEmpty()) {
    request->cancel();
    return;
  }
  // Folder and name must be set before accept(): Qt takes no change to them once the download has
  // started.
  request->setDownloadDirectory(folder.absolutePath());
  request->setDownloadFileName(free_name);
  request->accept();
}

}  // namespace

bool is_page_csv_download(const QUrl& page, const QUrl& download, const QString& file_name) {
  // Letters, digits and a few marks, no path parts, no hidden files.
  static const QRegularExpression kCsvName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9 ._()-]{0,200}\\.csv$"));
  if (!is_app_page(page) || download.scheme() != QLatin1String("blob")) return false;
  // A blob URL carries the origin of the page that made it: blob:app://ui/<uuid>.
  if (!is_app_page(QUrl(download.path()))) return false;
  return kCsvName.match(file_name).hasMatch();
}

QString download_folder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  return QDir::homePath();
}

QString unique_file_name(const QDir& folder, const QString& file_name) {
  if (!QFileInfo::exists(folder.filePath(file_name))) return file_name;
  const QFileInfo info(file_name);
  // Only the last suffix is split off, so a taken "a.b.csv" becomes "a.b (1).csv".
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
    if (!QFileInfo::exists(folder.filePath(candidate))) return candidate;
  }
  return {};
}

void accept_page_downloads(QWebEngineProfile* profile) {
  // The profile is also the context object, so the connection ends with it.
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &on_download);
}

}  // namespace corvella

// Files the interface hands to the user (the telemetry CSV export). The web view saves
// a download only when the host accepts it: the host decides which ones and where.
#pragma once

#include <QString>

class QDir;
class QUrl;
class QWebEngineProfile;

namespace corvella {

// Saves what the app's own page offers as a .csv file into the user's Downloads folder;
// every other download is refused.
void accept_page_downloads(QWebEngineProfile* profile);

// True for a file the app's page made and named as a .csv: the page is on app://ui/,
// the data is a blob of that page, and the name is a plain file name ending in .csv.
bool is_page_csv_download(const QUrl& page, const QUrl& download, const QString& file_name);

// The Downloads folder when it exists, else the home folder.
QString download_folder();

// `file_name` in `folder`, or "name (1).csv", "name (2).csv", … when it is taken, so
// nothing there is overwritten. Empty when no free name is found.
QString unique_file_name(const QDir& folder, const QString& file_name);

}  // namespace corvella

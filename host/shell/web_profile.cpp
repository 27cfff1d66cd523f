/*
 * Builds the named web engine profile and attaches the app scheme handler and download handling to
 * it.
 */
#include "web_profile.h"

#include <QDir>
#include <QWebEngineProfile>

#include "app_scheme.h"
#include "data_folder.h"
#include "downloads.h"

namespace corvella {

QWebEngineProfile* make_app_profile(QObject* parent, std::optional<HostedService> hosted) {
  auto* profile = new QWebEngineProfile(QStringLiteral("corvella"), parent);
  const std::filesystem::path data = app_data_dir();
  // Without a data folder the engine keeps its own default paths.
  if (!data.empty()) {
    const QString web = QDir(data).filePath(QStringLiteral("web"));
    profile->setPersistentStoragePath(web);
    profile->setCachePath(QDir(web).filePath(QStringLiteral("cache")));
  }
  // HTTP responses are cached in memory only; the paths above still serve the page's persistent
  // storage.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(std::move(hosted), profile));
  accept_page_downloads(profile);
  return profile;
}

}  // namespace corvella

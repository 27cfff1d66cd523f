/*
 * Registers the app scheme with Qt WebEngine and answers its requests from Qt resources. Only GET
 * requests to the host "ui" are served; the URL path is looked up below ":/ui", so /a.css reads
 * :/ui/a.css, and an empty path gives index.html.
 */
#include "app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace corvella {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

QByteArray mime_type_for(const QString& path) {
  // Browsers refuse module scripts without a JavaScript type, so the common web types are fixed
  // here and do not depend on the MIME database.
  if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs"))) return "text/javascript";
  if (path.endsWith(QLatin1String(".css"))) return "text/css";
  if (path.endsWith(QLatin1String(".html"))) return "text/html";
  if (path.endsWith(QLatin1String(".svg"))) return "image/svg+xml";
  return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
}

}  // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String("ui")) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path();  // already normalised: no "..", no percent-escapes
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
  if (path.contains(QLatin1String(".."))) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QFile file(QStringLiteral(":/ui") + path);
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job reads the buffer after this function has returned, so it lives on the heap, owned by
  // the job and deleted with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(file.readAll());
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime_type_for(path), buffer);
}

}  // namespace corvella

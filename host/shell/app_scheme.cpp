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
  // Secure and CORS-enabled, but not a local scheme: a local scheme's documents may not
  // reach the network at all, and the content policy is what decides where the page
  // may connect.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

QByteArray mime_type_for(const QString& path) {
  if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs"))) return "text/javascript";
  if (path.endsWith(QLatin1String(".css"))) return "text/css";
  if (path.endsWith(QLatin1String(".html"))) return "text/html";
  if (path.endsWith(QLatin1String(".svg"))) return "image/svg+xml";
  return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
}

}  // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kInterfaceHost)) {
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
  QByteArray content = file.readAll();
  if (path == QLatin1String("/index.html") && hosted_) {
    const std::string html = with_hosted_service(content.toStdString(), hosted_);
    content = QByteArray::fromStdString(html);
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(content);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime_type_for(path), buffer);
}

}  // namespace corvella

// The floor for the app's start-up and memory: a frameless, always-on-top web view whose
// page comes over a custom scheme and talks to the host through a web channel, nothing
// else. The page's first call over the channel makes the window take the console's
// width, as the app's first bridge call does. It reaches the screen the way the app does
// (no OpenGL without a GPU, Qt Quick's software renderer where OpenGL is emulated), so the
// two differ by their pages only.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "scene_graph.h"

namespace {

class PageHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto* body = new QBuffer(job);
    // FLOOR_PAGE_TEXT puts one line of text on the page, for a benchmark that waits for
    // the page's first text on screen; without it the page is empty.
    const QByteArray text = qEnvironmentVariable("FLOOR_PAGE_TEXT").toHtmlEscaped().toUtf8();
    body->setData("<!doctype html><html><body style=\"background:#000;color:#ccc\">" + text + "</body></html>");
    job->reply("text/html", body);
  }
};

class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(QWidget* window) : window_(window) {}
  Q_INVOKABLE void ready() { window_->resize(1180, 980); }

 private:
  QWidget* window_;
};

QWebEngineScript script(const QString& name, const QString& source, QWebEngineScript::InjectionPoint at) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  s.setInjectionPoint(at);
  s.setWorldId(QWebEngineScript::MainWorld);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QWebEngineUrlScheme scheme("floor");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);

  if (corvella::plan_graphics_before_application()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  corvella::choose_scene_graph_backend();
  QWebEngineView view;
  view.setWindowTitle("Corvella");
  view.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  view.resize(600, 52);

  auto* profile = QWebEngineProfile::defaultProfile();
  profile->installUrlSchemeHandler("floor", new PageHandler(&view));
  auto* page = new QWebEnginePage(profile, &view);
  view.setPage(page);

  Bridge bridge(&view);
  QWebChannel channel;
  channel.registerObject(QStringLiteral("bridge"), &bridge);
  page->setWebChannel(&channel);

  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  client.open(QIODevice::ReadOnly);
  page->scripts().insert(script("client", QString::fromUtf8(client.readAll()), QWebEngineScript::DocumentCreation));
  page->scripts().insert(script("ready", "new QWebChannel(qt.webChannelTransport, (c) => c.objects.bridge.ready());",
                                QWebEngineScript::DocumentReady));

  page->load(QUrl("floor://page/"));
  view.show();
  return app.exec();
}

#include "bare_webview.moc"

// The floor for the app's start-up and memory: a frameless, always-on-top web view that
// loads an empty page and takes the console's width once the page has loaded, as the
// app does after its page's first bridge call. No bridge, no scheme, no interface.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle("Corvella");
  view.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  view.resize(600, 52);
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&view](bool) { view.resize(1180, 980); });
  view.setHtml(QStringLiteral("<!doctype html><html><body style=\"background:#000\"></body></html>"));
  view.show();
  return app.exec();
}

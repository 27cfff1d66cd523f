// The Corvella host: one process, one window, a tray icon, and the command table
// served to the interface.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "app_info.h"
#include "app_scheme.h"
#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "main_window.h"
#include "tray.h"

// Outside any namespace: the macro declares the resource initialiser.
static void init_ui_resources() { Q_INIT_RESOURCE(ui); }

namespace {

int run(int argc, char** argv) {
  corvella::register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  corvella::configure_application_identity();
  QApplication::setApplicationDisplayName(QString::fromUtf8(corvella::kProductName));
  init_ui_resources();

  QIcon icon;
  for (const char* path : {":/icons/128x128.png", ":/icons/32x32.png"}) icon.addFile(QString::fromUtf8(path));
  if (icon.availableSizes().isEmpty()) throw std::runtime_error("the default window icon is missing");
  QApplication::setWindowIcon(icon);

  auto* scheme_handler = new corvella::AppSchemeHandler(&app);
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(corvella::kAppScheme, scheme_handler);

  const corvella::CommandRouter router(corvella::command_table(), corvella::run_async);
  corvella::MainWindow window(router);

  // Start-up hook: tray first, then the saved geometry, then the watcher.
  corvella::build_tray(&window);
  window.restore_geometry();
  window.watch_geometry();
  window.show();
  window.activateWindow();

  const int code = app.exec();
  // Leave without tearing the window down: async commands may still be running and
  // would call into a window or bridge being destroyed. Every store has already
  // written through, and the web engine's helper processes end with their parent.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Corvella: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error while running Corvella\n");
  }
  return 1;
}

// The Corvella host: one process, one window, a tray icon, and the command table
// served to the interface.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app_info.h"
#include "app_scheme.h"
#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "hosted_service.h"
#include "main_thread.h"
#include "main_window.h"
#include "scene_graph.h"
#include "tray.h"
#include "web_profile.h"

// Outside any namespace: the macro declares the resource initialiser.
static void init_ui_resources() { Q_INIT_RESOURCE(ui); }

namespace {

// The interface uses no WebRTC, and a peer connection would send UDP to any address
// past the content policy: the engine gets no network path for it.
void switch_off_webrtc() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

int run(int argc, char** argv) {
  switch_off_webrtc();
  corvella::register_app_scheme();
  if (corvella::plan_graphics_before_application()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto app = std::make_unique<QApplication>(argc, argv);
  corvella::configure_application_identity();
  QApplication::setApplicationDisplayName(QString::fromUtf8(corvella::kProductName));
  init_ui_resources();
  corvella::choose_scene_graph_backend();

  QIcon icon;
  for (const char* path : {":/icons/128x128.png", ":/icons/32x32.png"}) icon.addFile(QString::fromUtf8(path));
  if (icon.availableSizes().isEmpty()) throw std::runtime_error("the default window icon is missing");
  QApplication::setWindowIcon(icon);

  QWebEngineProfile* profile = corvella::make_app_profile(nullptr, corvella::hosted_service_from_environment());
  // The router is never destroyed: async commands still running at exit use it until
  // the process ends. They reach the window only through an expiring handle.
  const auto* router =
      new corvella::CommandRouter(corvella::command_table(), corvella::run_async, corvella::run_on_device_lane);
  auto* window = new corvella::MainWindow(*router, profile);

  // Start-up hook: tray first, then the saved geometry, then the watcher.
  corvella::build_tray(window);
  window->restore_geometry();
  window->watch_geometry();
  window->show();
  window->activateWindow();

  const int code = QApplication::exec();
  // The web engine writes the page's storage after a delay. Closing the page and the
  // profile and then ending the engine (it ends with the application object) puts what
  // the page stored just before quitting on disk. Nothing is posted to the main thread
  // from here on, so commands still running cannot reach the ending application.
  corvella::stop_posting_to_main();
  window->hide();
  window->close_view();
  delete profile;
  app.reset();
  // Leave without running destructors: async commands may still be running and use
  // the router. Every store has already written through.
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

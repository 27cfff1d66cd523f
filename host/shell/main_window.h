// The window `main`: a frameless, always-on-top, translucent toolbar holding the web
// view. It is also the WindowControl the window commands act on.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "window_control.h"
#include "window_state.h"

class QUrl;
class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace corvella {

class HostBridge;
class CommandRouter;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(const CommandRouter& router, QWebEngineProfile* profile);
  ~MainWindow() override;

  WindowControl& control();
  QWebEngineView* view() const { return view_; }
  // Deletes the web view and its page; the profile may go after this.
  void close_view();

  // Moves the window to its saved geometry when that still fits a monitor.
  void restore_geometry();
  // Starts saving the geometry after each burst of moves and resizes.
  void watch_geometry();

  bool pointer_pressed() const { return pointer_pressed_.load(); }

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Control;
  std::shared_ptr<Control> control_;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  HostBridge* bridge_ = nullptr;
  std::unique_ptr<SaveDebouncer> saver_;
  std::atomic<bool> pointer_pressed_{false};
  bool load_failed_ = false;
};

// True for addresses of the interface's own origin, app://ui.
bool is_interface_url(const QUrl& url);

// Physical-pixel geometry of the window frame, read on the main thread.
std::optional<WindowState> physical_geometry(QWidget* window);

}  // namespace corvella

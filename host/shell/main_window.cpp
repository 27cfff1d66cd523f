/*
 * Builds the toolbar window around one web engine view and ties the page in it to native code. The
 * constructor sets up the page, its navigation limits, the web channel and the injected scripts,
 * and starts loading last. Calls from the page reach HostBridge, which is given a check that the
 * interface's own document is showing. Control serves the window commands by moving each one to
 * the main thread, and an event filter records whether a mouse button is down, since native moves
 * and resizes start only then. Geometry is kept in physical pixels on disk and turned back into
 * logical ones on restore.
 */
#include "main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "app_info.h"
#include "app_scheme.h"
#include "command_router.h"
#include "data_folder.h"
#include "external_links.h"
#include "host_bridge.h"
#include "main_thread.h"
#include "page_scripts.h"
#include "qtkeychain_store.h"

namespace corvella {

namespace {

constexpr int kInitialWidth = 720;
constexpr int kInitialHeight = 48;
constexpr int kInitialX = 24;
constexpr int kInitialY = 38;
const QUrl kStartUrl(QStringLiteral("app://ui/index.html"));

// Window requests from async commands are applied on the main thread in posting order.
template <typename F>
auto on_main_thread(F f) {
  // An empty value means the work gave no result, and the caller gets a CommandFailure instead.
  // The value is dereferenced below, so work with nothing to report still returns a dummy true.
  auto value = run_on_main(std::move(f));
  if (!value) throw CommandFailure("The window did not answer");
  return *value;
}

// Keeps the page on our own interface: no top-level navigation away from its origin
// and no new windows (a person's click on an outside link opens the default handler).
class AppPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  // Only the main frame is confined: an https address is refused at the top level but accepted
  // inside an iframe.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return !isMainFrame || is_interface_url(url);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// A window request that a person's click on a target "_blank" link made; page script
// alone cannot make one (the engine asks for a user gesture and so do we).
void open_outside(QWebEngineNewWindowRequest& request) {
  // The fully encoded form keeps spaces and non-ASCII characters percent-encoded, so the check
  // judges that text and not a decoded, prettier one.
  const QString url = request.requestedUrl().toString(QUrl::FullyEncoded);
  if (request.isUserInitiated() && is_external_link(url.toStdString()))
    QDesktopServices::openUrl(request.requestedUrl());
}

// Scales Qt's logical geometry to physical pixels, origin included. A 1920x1080 screen at ratio
// 1.5 becomes 2880x1620. The casts drop fractions, so a width of 1366 at 1.25 gives 1707, not
// 1707.5. The screen must not be null.
Monitor monitor_of(const QScreen* screen) {
  const double dpr = screen->devicePixelRatio();
  const QRect g = screen->geometry();
  return Monitor{static_cast<std::int32_t>(g.x() * dpr), static_cast<std::int32_t>(g.y() * dpr),
                 static_cast<std::uint32_t>(g.width() * dpr), static_cast<std::uint32_t>(g.height() * dpr), dpr};
}

}  // namespace

bool is_interface_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kInterfaceHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

// Shared between the window and the command context, so it may outlive the window. The QPointer
// then turns null and commands fail with an error instead of touching a deleted widget.
class MainWindow::Control : public WindowControl {
 public:
  explicit Control(MainWindow* window) : window_(window) {}

  // A window without a screen gives no value, while a window that is gone throws from live().
  std::optional<Monitor> current_monitor() override {
    return on_main_thread([this]() -> std::optional<Monitor> {
      QWidget* w = live();
      const QScreen* screen = w->screen();
      if (!screen) return std::nullopt;
      return monitor_of(screen);
    });
  }

  // Sizes are logical, as QWidget::resize expects, so no pixel ratio is applied. Each side is
  // rounded and kept at 1 or more: 300.6 by 0.2 becomes 301 by 1.
  void set_inner_size(LogicalSize size) override {
    on_main_thread([this, size] {
      live()->resize(std::max(1, qRound(size.width)), std::max(1, qRound(size.height)));
      return true;
    });
  }

  // Returns normally even when no button is down and no resize begins, so the caller cannot tell
  // the two apart. Only the right edge follows the pointer.
  void start_resize() override {
    on_main_thread([this] {
      MainWindow* w = live();
      // Only from a real press: without one, some window managers start a resize that
      // follows the pointer with no button held.
      if (w->pointer_pressed() && w->windowHandle()) w->windowHandle()->startSystemResize(Qt::RightEdge);
      return true;
    });
  }

 private:
  // Call this inside the work posted to the main thread, not before posting: the window can be
  // destroyed while the work waits.
  MainWindow* live() {
    if (!window_) throw CommandFailure("The window is gone");
    return window_.data();
  }
  QPointer<MainWindow> window_;
};

MainWindow::MainWindow(const CommandRouter& router, QWebEngineProfile* profile)
    : control_(std::make_shared<Control>(this)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_TranslucentBackground);
  resize(kInitialWidth, kInitialHeight);
  move(kInitialX, kInitialY);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  // The page is a child of the view, so deleting the view in close_view() takes the page with it.
  // A page has to be gone before its profile is.
  auto* page = new AppPage(profile, view_);
  // The translucent window attribute is not enough alone: the page would still paint an opaque
  // background over it.
  page->setBackgroundColor(Qt::transparent);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  view_->setPage(page);
  connect(page, &QWebEnginePage::newWindowRequested, this, open_outside);
  // A failed load (an error page) or any document outside the interface's origin is
  // replaced by the interface: the frameless window must never be left blank.
  connect(page, &QWebEnginePage::loadStarted, this, [this] { load_failed_ = false; });
  connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) {
    if (ok && is_interface_url(page->url())) return;
    // The address cannot tell a failed load apart, because an error page may carry the interface's
    // own address. The flag keeps the bridge check false until the replacement load starts and
    // clears it.
    load_failed_ = true;
    page->load(kStartUrl);
  });
  layout->addWidget(view_);

  CommandContext context;
  context.window = control_;
  context.quit = [] { QCoreApplication::exit(0); };
  context.credentials = &vault::system_credential_store();
  bridge_ = new HostBridge(router, context, this);
  // Evaluated whenever the bridge asks, so it follows the document now in the page and not the one
  // present at setup.
  bridge_->set_caller_check([this, page] { return !load_failed_ && is_interface_url(page->url()); });
  // The page's request arrives after its mousedown event, and the button may be up again by then,
  // so the press is checked here once more.
  bridge_->set_window_mover([this] {
    if (pointer_pressed() && windowHandle()) windowHandle()->startSystemMove();
  });
  channel_ = new QWebChannel(this);
  // The bootstrap script looks the bridge up as channel.objects.corvella, so the two names must
  // change together.
  channel_->registerObject(QStringLiteral("corvella"), bridge_);
  page->setWebChannel(channel_);

  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("corvella-bridge"));
  bootstrap.setSourceCode(bridge_bootstrap_script());
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // The main world is where the page's own scripts run; in an isolated world they would not see
  // the object the bootstrap defines.
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  page->scripts().insert(bootstrap);

  QWebEngineScript no_windows;
  no_windows.setName(QStringLiteral("corvella-no-windows"));
  no_windows.setSourceCode(no_windows_script());
  no_windows.setInjectionPoint(QWebEngineScript::DocumentCreation);
  no_windows.setWorldId(QWebEngineScript::MainWorld);
  // Every frame has its own window object, so subframes need the script too, unlike the bridge,
  // which stays in the top document.
  no_windows.setRunsOnSubFrames(true);
  page->scripts().insert(no_windows);

  // Mouse events go to the render widget, which is the view's focus proxy, rather than to the
  // view. Installing the same filter again is harmless, as Qt keeps one entry per filter object.
  view_->installEventFilter(this);
  if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    // The render widget is created lazily; watch it once it exists.
    if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
  });
  // Comes last, because the scripts, the channel and the load handlers must be in place before the
  // first document is created.
  page->load(kStartUrl);
}

MainWindow::~MainWindow() = default;

// Clearing the pointer makes a second call do nothing and keeps the event filter from using the
// deleted view.
void MainWindow::close_view() {
  if (!view_) return;
  delete view_;
  view_ = nullptr;
}

WindowControl& MainWindow::control() { return *control_; }

// Only observes: the event is passed on to the base class, so the page still receives its clicks.
// The child events give another chance to find a render widget that did not exist at construction.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      pointer_pressed_ = true;
      break;
    case QEvent::MouseButtonRelease:
      // On release, buttons() holds those still down. Letting go of the right button while the
      // left is held keeps the flag true.
      pointer_pressed_ = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
      break;
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
      if (watched == view_ && view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Gives no value for a null window. Sizes are clamped at zero because converting a negative double
// to an unsigned integer is undefined.
std::optional<WindowState> physical_geometry(QWidget* window) {
  if (!window) return std::nullopt;
  const double dpr = window->devicePixelRatioF();
  const QRect g = window->frameGeometry();
  return WindowState{static_cast<std::int32_t>(g.x() * dpr), static_cast<std::int32_t>(g.y() * dpr),
                     static_cast<std::uint32_t>(std::max(0.0, g.width() * dpr)),
                     static_cast<std::uint32_t>(std::max(0.0, g.height() * dpr))};
}

// Any missing step (no path, no file, unreadable state, no fitting plan) leaves the window at the
// geometry it already has.
void MainWindow::restore_geometry() {
  auto path = state_path(app_data_dir());
  if (!path) return;
  auto text = read_window_state_file(*path);
  if (!text) return;
  auto saved = parse_window_state(*text);
  if (!saved) return;
  std::vector<Monitor> monitors;
  // Runs parallel to monitors, so the index in the plan picks the ratio of the same screen.
  std::vector<double> ratios;
  for (const QScreen* screen : QGuiApplication::screens()) {
    monitors.push_back(monitor_of(screen));
    ratios.push_back(screen->devicePixelRatio());
  }
  auto plan = plan_restore(*saved, monitors);
  if (!plan) return;
  // The plan is in physical pixels, while move and resize take logical ones: x = 300 on a screen
  // of ratio 1.5 becomes 200.
  const double dpr = ratios[plan->monitor];
  move(qRound(plan->x / dpr), qRound(plan->y / dpr));
  if (plan->resize) resize(qRound(plan->width / dpr), qRound(plan->height / dpr));
}

// Until this runs saver_ is empty and the move and resize handlers report nothing. Calling it
// after restore_geometry() keeps the restoring move from counting as a change.
void MainWindow::watch_geometry() {
  QPointer<MainWindow> self(this);
  // A failed hop to the main thread or a window already gone ends as no value, so no exception
  // leaves this callback.
  auto read = [self]() -> std::optional<WindowState> {
    try {
      return on_main_thread([self]() -> std::optional<WindowState> { return physical_geometry(self.data()); });
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto save = [](const WindowState& state) {
    if (auto path = state_path(app_data_dir())) save_window_state(*path, state);
  };
  saver_ = std::make_unique<SaveDebouncer>(read, save);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (saver_) saver_->on_move_or_resize();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (saver_) saver_->on_move_or_resize();
}

}  // namespace corvella

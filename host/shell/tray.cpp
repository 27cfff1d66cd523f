/*
 * Creates the tray icon and its menu and carries out the menu's choices. Each action hands its
 * item id to handle_tray_item, which works on the window only while that still exists; quitting
 * needs no window.
 */
#include "tray.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <stdexcept>

#include "app_info.h"

namespace corvella {

void handle_tray_item(const QString& id, QWidget* window) {
  if (id == QLatin1String("show")) {
    if (window) {
      // Showing alone does not bring an already visible window to the front or give it focus,
      // hence the two calls after it.
      window->show();
      window->raise();
      window->activateWindow();
    }
  } else if (id == QLatin1String("hide")) {
    if (window) window->hide();
  } else if (id == QLatin1String("quit")) {
    QCoreApplication::exit(0);
  }
}

QSystemTrayIcon* build_tray(QWidget* main_window) {
  const QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) throw std::runtime_error("the default window icon is missing");

  // Has no parent, and a tray icon does not own its context menu, so it is deleted by hand when
  // the application object goes.
  auto* menu = new QMenu();
  struct Item {
    const char* id;
    const char* text;
    QKeySequence shortcut;
  };
  const Item items[] = {
      {"show", "Show Toolbar", {}},
      {"hide", "Hide Toolbar", {}},
      {"quit", "Quit Corvella", QKeySequence(Qt::CTRL | Qt::Key_Q)},  // Ctrl is Cmd on macOS
  };
  // The menu can outlive the window; the pointer then reads null and show and hide do nothing.
  QPointer<QWidget> window(main_window);
  for (const Item& item : items) {
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    if (!action) throw std::runtime_error("the tray menu could not be created");
    const QString id = QString::fromUtf8(item.id);
    action->setObjectName(id);
    action->setShortcut(item.shortcut);
    QObject::connect(action, &QAction::triggered, [id, window] { handle_tray_item(id, window.data()); });
    // The quit shortcut also works while the toolbar has focus.
    if (!item.shortcut.isEmpty() && main_window) main_window->addAction(action);
  }

  auto* tray = new QSystemTrayIcon(icon, qApp);
  tray->setObjectName(QStringLiteral("main-tray"));
  tray->setToolTip(QString::fromUtf8(kProductName));
  tray->setContextMenu(menu);
  // With the menu as context object, the connection disappears if the menu is deleted earlier, so
  // it is not deleted twice.
  QObject::connect(qApp, &QObject::destroyed, menu, [menu] { delete menu; });
  tray->show();
  return tray;
}

}  // namespace corvella

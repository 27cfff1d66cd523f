// The tray icon `main-tray` and its menu: show, hide, quit.
#pragma once

#include <QString>

class QSystemTrayIcon;
class QWidget;

namespace corvella {

// Throws std::runtime_error when the icon or the menu cannot be made.
QSystemTrayIcon* build_tray(QWidget* main_window);

// The menu's action for an item id; other ids do nothing.
void handle_tray_item(const QString& id, QWidget* main_window);

}  // namespace corvella

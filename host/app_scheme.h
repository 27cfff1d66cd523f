// app://ui/: the built interface, served from the resources compiled into the app.
#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace corvella {

inline constexpr const char* kAppScheme = "app";

// Must run before QApplication exists.
void register_app_scheme();

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace corvella

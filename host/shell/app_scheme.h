// app://ui/: the built interface, served from the resources compiled into the app.
#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <optional>

#include "hosted_service.h"

namespace corvella {

inline constexpr const char* kAppScheme = "app";

// Must run before QApplication exists.
void register_app_scheme();

// The interface's origin: the only documents the page may show and the bridge serves.
inline constexpr const char* kInterfaceHost = "ui";

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(std::optional<HostedService> hosted, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), hosted_(std::move(hosted)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::optional<HostedService> hosted_;
};

}  // namespace corvella

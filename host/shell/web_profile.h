// The web engine profile the interface runs in: named and disk-backed, so the page's
// persisted storage (settings, channel modes, the hosted session) survives a restart.
#pragma once

#include <optional>

#include "hosted_service.h"

class QObject;
class QWebEngineProfile;

namespace corvella {

// A profile whose storage lives in the data folder, with the app scheme installed;
// `hosted` is the account service the page may reach, if one is configured.
QWebEngineProfile* make_app_profile(QObject* parent, std::optional<HostedService> hosted);

}  // namespace corvella

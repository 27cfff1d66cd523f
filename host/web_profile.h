// The web engine profile the interface runs in: named and disk-backed, so the page's
// persisted storage (settings, channel modes, the hosted session) survives a restart.
#pragma once

class QObject;
class QWebEngineProfile;

namespace corvella {

// A profile whose storage lives in the data folder, with the app scheme installed.
QWebEngineProfile* make_app_profile(QObject* parent);

}  // namespace corvella

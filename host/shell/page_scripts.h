// Scripts the host puts into the page before any of the page's own scripts run.
#pragma once

#include <QString>

namespace corvella {

// Qt's web channel client followed by our bootstrap, for interface documents only:
// defines `window.__corvellaHost` (invoke(name, args) → Promise; onStream(listener) →
// unregister, for the `streamed` signal's (streamId, delta) pieces) and starts window moves
// from the page's drag region.
QString bridge_bootstrap_script();

// Makes `window.open` answer null in every frame of the page, whatever its document.
QString no_windows_script();

}  // namespace corvella

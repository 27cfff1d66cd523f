// Scripts the host puts into the page before any of the page's own scripts run.
#pragma once

#include <QString>

namespace corvella {

// Qt's web channel client followed by our bootstrap: defines `window.__corvellaHost`
// (invoke(name, args) → Promise) and opens links with target "_blank" outside.
QString bridge_bootstrap_script();

}  // namespace corvella

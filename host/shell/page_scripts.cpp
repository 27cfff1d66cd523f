/*
 * Supplies the two scripts the window injects into its page. In the bootstrap, invoke stores a
 * promise under a fresh id and sends the call over the web channel, and the host's answered signal
 * settles the promise with that id. Calls made before the channel is ready wait in a queue that is
 * flushed once on connection. Streamed pieces take a separate path, to listeners that stay
 * registered until they are removed.
 */
#include "page_scripts.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include "app_scheme.h"
#include "host_bridge.h"
#include "json_text.h"

namespace corvella {

namespace {

// The @...@ marks are filled in by bridge_bootstrap_script(). A call counts against the limit from
// the moment it enters pending, even while still queued for the channel. Ids run "1", "2", "3";
// the first answer removes its entry, so a repeated or unknown id is ignored. A successful payload
// must be JSON, whereas an error payload is handed to the caller as it is. The drag listener runs
// in the capture phase, so a page handler that stops propagation lower down does not block it.
constexpr const char* kBootstrap = R"JS(
(function () {
  'use strict';
  const pending = new Map();
  const queued = [];
  // As many calls as the host serves at a time wait here for their answers; one more is
  // refused at once, so answers never pile up on their way to a page that is busy.
  const callLimit = @CALL_LIMIT@;
  const tooMany = @TOO_MANY@;
  let host = null;
  let nextId = 0;

  function answered(callId, ok, payload) {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    if (!ok) { call.reject(payload); return; }
    try { call.resolve(JSON.parse(payload)); } catch (e) { call.reject(String(e)); }
  }

  // Listeners of streamed answers: each hears every stream and picks its own by id.
  const streamListeners = new Set();
  function streamed(streamId, deltaJson) {
    let delta;
    try { delta = JSON.parse(deltaJson); } catch (e) { return; }
    streamListeners.forEach(function (listener) {
      try { listener(streamId, delta); } catch (e) {}
    });
  }
  function onStream(listener) {
    if (typeof listener !== 'function') throw new TypeError('onStream needs a function');
    // Each registration is its own: the same function registered twice hears twice.
    const entry = function (streamId, delta) { listener(streamId, delta); };
    streamListeners.add(entry);
    return function () { streamListeners.delete(entry); };
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.corvella;
    host.answered.connect(answered);
    host.streamed.connect(streamed);
    queued.splice(0).forEach(function (send) { send(); });
  });

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      const callId = String(++nextId);
      // Both are made text now: a value that cannot be (a throwing toString or toJSON, a
      // BigInt) rejects this call here rather than failing later inside the queue.
      let nameText, argsJson;
      try {
        nameText = String(name);
        argsJson = JSON.stringify(args === undefined ? {} : args);
      } catch (e) { reject(String(e)); return; }
      if (pending.size >= callLimit) { reject(tooMany); return; }
      pending.set(callId, { resolve: resolve, reject: reject });
      const send = function () { host.invoke(callId, nameText, argsJson); };
      if (host) send(); else queued.push(send);
    });
  }

  Object.defineProperty(window, '__corvellaHost', {
    value: Object.freeze({ invoke: invoke, onStream: onStream }),
    writable: false,
    configurable: false,
  });

  // The page marks its drag region with data-drag-region; the window has no frame.
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || !host) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest('[data-drag-region]')) return;
    if (target.closest('button, a, input, textarea, select, [data-no-drag]')) return;
    host.startWindowMove();
  }, true);
})();
)JS";

// The interface opens no windows of its own (links go to the system's handler): script
// in any frame that asks for one is refused as a popup blocker would refuse it.
constexpr const char* kNoWindows = R"JS(
(function () {
  'use strict';
  try {
    Object.defineProperty(window, 'open', {
      value: function open() { return null; },
      writable: false,
      configurable: false,
    });
  } catch (e) {}
})();
)JS";

}  // namespace

// The script's property is neither writable nor configurable, so scripts that run later in that
// document cannot assign over it.
QString no_windows_script() { return QString::fromUtf8(kNoWindows); }

// The order of the parts matters: the include header leads, then Qt's client, which defines the
// QWebChannel that the bootstrap constructs as soon as it runs. If the client cannot be read the
// result is empty, and the page then gets no __corvellaHost at all.
QString bridge_bootstrap_script() {
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!client.open(QIODevice::ReadOnly)) return {};
  // The engine injects the script only into documents whose address matches @include.
  const QString only_the_interface = QStringLiteral("// ==UserScript==\n// @include %1://%2/*\n// ==/UserScript==\n")
                                         .arg(QLatin1String(kAppScheme), QLatin1String(kInterfaceHost));
  // Both values land in the script as JavaScript literals: the limit as a bare number, the message
  // through json_string, so that quotes in it cannot end the string early.
  const QString bootstrap =
      QString::fromUtf8(kBootstrap)
          .replace(QLatin1String("@CALL_LIMIT@"), QString::number(kMaxCallsInFlight))
          .replace(QLatin1String("@TOO_MANY@"), QString::fromStdString(json_string(too_many_calls_text())));
  return only_the_interface + QString::fromUtf8(client.readAll()) + bootstrap;
}

}  // namespace corvella

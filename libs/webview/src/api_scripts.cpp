/*
 * Holds the page-side JavaScript. The core script looks for the "vesk" message handler and defines
 * nothing without it, so each later script also stops at its missing window.__VESK__. Its invoke
 * posts {cmd, args} as JSON text, with args defaulting to {}, and unwraps the reply envelope:
 * "err" becomes a rejection with that sentence, and anything else yields "ok". Events reach
 * listeners through the hidden __deliver. A payload sent with keep when no listener matches is
 * held, the last one per name, and handed once to the next listener registered for it. The
 * function a listen returns only drops the local handler.
 */
#include "api_scripts.hpp"

namespace vesk::webview {
namespace {

// Every reply is a JSON envelope, {"ok":value} or {"err":"sentence"}, so a
// rejection always reaches the page as one plain string.
constexpr std::string_view kCore = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesk;
  if (!channel) return;
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(text).then((answer) => {
      const envelope = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(envelope, 'err')) throw envelope.err;
      return envelope.ok;
    }, (error) => { throw String(error && error.message !== undefined ? error.message : error); });
  };
  const listeners = new Map();
  let nextListener = 1;
  // An event the window keeps for a listener that has not yet heard it: its
  // answer to listen can arrive after the event itself.
  const kept = new Map();
  const hear = (handler, name, payload) => {
    try { handler({ event: name, payload }); } catch (e) { console.error(e); }
  };
  const event = Object.freeze({
    listen(name, handler) {
      return invoke('plugin:event|listen', { event: String(name) }).then(() => {
        const id = nextListener++;
        listeners.set(id, { name: String(name), handler });
        if (kept.has(String(name))) {
          const payload = kept.get(String(name));
          kept.delete(String(name));
          hear(handler, String(name), payload);
        }
        return () => { listeners.delete(id); };
      });
    },
    emit(name, payload) { return invoke('plugin:event|emit', { event: String(name), payload }); },
  });
  const deliver = (name, payload, keep) => {
    let heard = false;
    for (const { name: wanted, handler } of Array.from(listeners.values())) {
      if (wanted === name) {
        heard = true;
        hear(handler, name, payload);
      }
    }
    if (!heard && keep) kept.set(name, payload);
  };
  const win = (command) => (args) => invoke('plugin:window|' + command, args || {});
  const currentWindow = Object.freeze({
    label: 'main',
    minimize: win('minimize'),
    toggleMaximize: win('toggle_maximize'),
    close: win('close'),
    isMaximized: win('is_maximized'),
    setTitle: (title) => invoke('plugin:window|set_title', { title: String(title) }),
    setBackgroundColor: (color) => invoke('plugin:window|set_background_color', { color }),
    startDragging: win('start_dragging'),
    startResizeDragging: (direction) =>
      invoke('plugin:window|start_resize_dragging', { direction: String(direction) }),
    scaleFactor: win('scale_factor'),
    onResized: (handler) => event.listen('resized', handler),
    onFocusChanged: (handler) => event.listen('focus-changed', handler),
  });
  const api = {
    core: Object.freeze({ invoke }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    event,
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__VESK__', { value: api, enumerable: false });
})();)JS";

// Adds api.dialog. ask and confirm make the same call, a message with OK and Cancel, and because
// options are merged in afterwards, a caller's own buttons or message wins.
constexpr std::string_view kDialog = R"JS((() => {
  'use strict';
  const api = window.__VESK__;
  if (!api) return;
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'dialog', { enumerable: true, value: Object.freeze({
    message: (message, options) => invoke('plugin:dialog|message', Object.assign({ message: String(message) }, options || {})),
    ask: (message, options) => invoke('plugin:dialog|message', Object.assign({ message: String(message), buttons: 'OkCancel' }, options || {})),
    confirm: (message, options) => invoke('plugin:dialog|message', Object.assign({ message: String(message), buttons: 'OkCancel' }, options || {})),
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
  }) });
})();)JS";

// relaunch sends "plugin:process|restart". The window's plugin table has no process commands, so
// these calls are refused as not in this build, unless the access list refuses them first.
constexpr std::string_view kProcess = R"JS((() => {
  'use strict';
  const api = window.__VESK__;
  if (!api) return;
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'process', { enumerable: true, value: Object.freeze({
    exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: () => invoke('plugin:process|restart', {}),
  }) });
})();)JS";

// The window answers check only with the no_updates refusal.
constexpr std::string_view kUpdater = R"JS((() => {
  'use strict';
  const api = window.__VESK__;
  if (!api) return;
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'updater', { enumerable: true, value: Object.freeze({
    check: () => invoke('plugin:updater|check', {}),
  }) });
})();)JS";

}  // namespace

// The order matters: every script after kCore reads window.__VESK__, which only kCore defines.
const std::array<std::string_view, 4>& api_scripts() {
  static const std::array<std::string_view, 4> scripts = {kCore, kDialog, kProcess, kUpdater};
  return scripts;
}

}  // namespace vesk::webview

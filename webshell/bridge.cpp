/*
 * Supplies the script that gives a page its calls and events. `invoke` numbers each call, parks
 * its promise in `pending` and posts the message as JSON; the core's answer comes back through
 * `reply`, which settles the promise with that number once and ignores unknown ones. `listen`
 * first asks the core to deliver the event and stores the handler only after that call resolves. A
 * second run in the same page returns at once.
 */
#include "webshell/app.hpp"

namespace halvane::webshell {

// Core::ready puts this text ahead of the plugins' page scripts and freezes `window.__WEBSHELL__`
// after them, so the object is left unfrozen here. The view refers to a literal and stays valid
// for the whole run.
std::string_view bridge_script() {
  // The core remembers event names per window, not handlers, so the script sends `unlisten` only
  // when an event's last handler goes.
  return R"js((function () {
  'use strict';
  if (window.__WEBSHELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  // The message channel lives in a script world of its own, reachable only from the relay that
  // the program puts into the top frame of its own pages.
  function post(message) {
    document.dispatchEvent(new CustomEvent('__webshell_post', { detail: JSON.stringify(message) }));
  }
  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      const message = { id: id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else message.payload = args === undefined ? {} : args;
      try {
        post(message);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }
  async function listen(event, handler) {
    await invoke('plugin:event|listen', { event: event });
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return function unlisten() {
      const set = listeners.get(event);
      if (!set || !set.delete(id) || set.size > 0) return;
      listeners.delete(event);
      invoke('plugin:event|unlisten', { event: event }).catch(function () {});
    };
  }
  Object.defineProperty(window, '__WEBSHELL_IPC__', {
    value: Object.freeze({
      reply: function (id, ok, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(value);
      },
      event: function (name, payload) {
        const set = listeners.get(name);
        if (!set) return;
        for (const [id, handler] of Array.from(set)) {
          try { handler({ event: name, id: id, payload: payload }); } catch (error) { console.error(error); }
        }
      },
    }),
  });
  Object.defineProperty(window, '__WEBSHELL__', {
    value: {
      invoke: invoke,
      event: Object.freeze({
        listen: listen,
        emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
      }),
    },
  });
})();
)js";
}

}  // namespace halvane::webshell

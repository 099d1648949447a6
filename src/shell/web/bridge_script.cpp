/*
 * Holds the page's half of the bridge as JavaScript text. A call goes out as a POST with a JSON
 * body, and its response settles the promise: the value on success, a rejection otherwise.
 * Callbacks stay in a map private to the script and are known outside by number, which is how
 * delivered events find them.
 */
#include "shell/web/bridge_script.hpp"

namespace qm::shell {

std::string_view bridge_script() {
    // The first test makes a second run harmless, keeping the registered callbacks. A one-time
    // callback leaves the map before it is called, so a delivery nested inside it cannot run it
    // again. Unknown numbers are skipped, and a callback that throws does not stop the others.
    // `__deliver` is defined before the freeze, which forbids new properties.
    return R"JS((() => {
  'use strict';
  if (window.__QUILLMARCH__) return;
  const callbacks = new Map();
  let nextCallback = 1;

  async function answer(response) {
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) {
      const value = await response.json();
      if (response.ok) return value;
      throw value;
    }
    const text = await response.text();
    if (response.ok) return text.length ? JSON.parse(text) : null;
    throw text;
  }

  const bridge = {
    invoke(cmd, args = {}) {
      let body;
      try {
        body = JSON.stringify(args ?? {});
      } catch (error) {
        return Promise.reject(String(error));
      }
      return fetch('ipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        body,
        cache: 'no-store',
      }).then(answer);
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(path, protocol = 'asset') {
      return protocol + '://localhost/' + encodeURIComponent(path);
    },
  };
  Object.defineProperty(bridge, '__deliver', {
    enumerable: false,
    value(event, deliveries, payload) {
      for (const [handler, id] of deliveries) {
        const entry = callbacks.get(handler);
        if (!entry) continue;
        if (entry.once) callbacks.delete(handler);
        try {
          entry.fn({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, '__QUILLMARCH__', { value: bridge, enumerable: false });
})();
)JS";
}

}  // namespace qm::shell

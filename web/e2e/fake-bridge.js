// A scripted fake of the shell's bridge (design/architecture.md "Bridge contract"), injected
// before the page's script. Every call is recorded in order in window.__fake.calls.
// Behaviour per command: window.__fake.script[cmd] = one of
//   { value }            resolve with value
//   { reject }           reject with that value
//   { hold: true }       stay pending until window.__fake.release(cmd, outcome?)
//   { delay, value }     resolve after delay ms
//   an array of the above, consumed one per call (the last one repeats)
(() => {
  const fake = {
    calls: [],
    script: {},
    callbacks: new Map(),
    listeners: [],
    held: [],
    nextCallback: 1,
    nextEvent: 1,
    data: {
      history: [],
      settings: {
        captureImages: true,
        pasteSeparator: '\n\n',
        windowWidth: 460,
        windowHeight: 520,
        stageSelection: true,
        showShortcutBar: true,
      },
      retention: { maxItems: 500, maxAgeDays: 30 },
      autostart: false,
      capture: { state: 'running' },
    },
  };

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function defaultAnswer(cmd, args) {
    switch (cmd) {
      case 'list_history':
        return clone(fake.data.history);
      case 'get_settings':
        return clone(fake.data.settings);
      case 'get_retention':
        return clone(fake.data.retention);
      case 'get_capture_status':
        return clone(fake.data.capture);
      case 'plugin:autostart|is_enabled':
        return fake.data.autostart;
      case 'plugin:autostart|enable':
        fake.data.autostart = true;
        return null;
      case 'plugin:autostart|disable':
        fake.data.autostart = false;
        return null;
      case 'plugin:event|listen': {
        const eventId = fake.nextEvent++;
        fake.listeners.push({ event: args.event, handler: args.handler, eventId });
        return eventId;
      }
      case 'plugin:event|unlisten':
        fake.listeners = fake.listeners.filter((l) => l.eventId !== args.eventId);
        return null;
      case 'set_settings':
        fake.data.settings = clone(args.settings);
        return null;
      case 'set_retention':
        fake.data.retention = clone(args.retention);
        return null;
      default:
        return null;
    }
  }

  function pick(cmd) {
    const entry = fake.script[cmd];
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  }

  fake.release = (cmd, outcome) => {
    const index = fake.held.findIndex((h) => cmd === undefined || h.cmd === cmd);
    if (index < 0) return false;
    const [held] = fake.held.splice(index, 1);
    if (outcome && 'reject' in outcome) held.reject(outcome.reject);
    else held.resolve(outcome && 'value' in outcome ? outcome.value : defaultAnswer(held.cmd, held.args));
    return true;
  };

  fake.emit = (event, payload) => {
    for (const listener of fake.listeners) {
      if (listener.event !== event) continue;
      const fn = fake.callbacks.get(listener.handler);
      if (fn) fn({ event, id: listener.eventId, payload });
    }
  };

  fake.names = () => fake.calls.map((c) => c.cmd);

  window.__fake = fake;
  window.__QUILLMARCH__ = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args: clone(args), at: performance.now() });
      const behaviour = pick(cmd);
      return new Promise((resolve, reject) => {
        if (!behaviour) return queueMicrotask(() => resolve(defaultAnswer(cmd, args)));
        if (behaviour.hold) return fake.held.push({ cmd, args, resolve, reject });
        const settle = () => {
          if ('reject' in behaviour) reject(behaviour.reject);
          else resolve('value' in behaviour ? clone(behaviour.value) : defaultAnswer(cmd, args));
        };
        if (behaviour.delay) setTimeout(settle, behaviour.delay);
        else queueMicrotask(settle);
      });
    },
    transformCallback(fn) {
      const id = fake.nextCallback++;
      fake.callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      fake.callbacks.delete(id);
    },
    convertFileSrc(path) {
      // fake.assetBase, when a test sets it, serves thumbnails from the page's own origin
      return (fake.assetBase ?? 'asset://localhost/') + encodeURIComponent(path);
    },
  };
})();

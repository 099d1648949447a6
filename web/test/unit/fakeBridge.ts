// A minimal fake of window.__QUILLMARCH__ for the unit tests.
export interface FakeBridge {
  calls: { cmd: string; args: Record<string, any> }[];
  answers: Record<string, unknown>;
  failures: Record<string, unknown>;
  hold: boolean;
  releaseAll(): void;
  emit(event: string, payload: unknown): void;
  callbackCount(): number;
}

export function installBridge(): FakeBridge {
  const callbacks = new Map<number, (event: unknown) => void>();
  let listeners: { event: string; handler: number; eventId: number }[] = [];
  const held: (() => void)[] = [];
  let nextId = 1;
  let nextEvent = 100;
  const fake: FakeBridge = {
    calls: [],
    answers: { get_capture_status: { state: 'running' } },
    failures: {},
    hold: false,
    releaseAll() {
      for (const run of held.splice(0)) run();
    },
    emit(event, payload) {
      for (const l of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id: l.eventId, payload });
    },
    callbackCount: () => callbacks.size,
  };
  window.__QUILLMARCH__ = {
    invoke(cmd: string, args: Record<string, any> = {}) {
      fake.calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        const settle = () => {
          if (cmd in fake.failures) return reject(fake.failures[cmd]);
          if (cmd === 'plugin:event|listen') {
            const eventId = nextEvent++;
            listeners.push({ event: args.event, handler: args.handler, eventId });
            return resolve(eventId);
          }
          if (cmd === 'plugin:event|unlisten') {
            listeners = listeners.filter((l) => l.eventId !== args.eventId);
            return resolve(null);
          }
          resolve(fake.answers[cmd] ?? null);
        };
        if (fake.hold && cmd !== 'plugin:event|unlisten') held.push(settle);
        else settle();
      });
    },
    transformCallback(fn: (event: unknown) => void) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    convertFileSrc(path: string) {
      return 'asset://localhost/' + encodeURIComponent(path);
    },
  };
  return fake;
}

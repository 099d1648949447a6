// The only module that touches window.__QUILLMARCH__: the object that the shell injects before
// any page script (its source is src/shell/web/bridge_script.cpp).

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (event: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
}

declare global {
  interface Window {
    __QUILLMARCH__?: ShellBridge;
  }
}

function shell(): ShellBridge {
  // No guard: without the shell the call fails with the engine's TypeError, whose wording differs
  // between engines; errorText recognises that failure through bridgeAvailable instead.
  return window.__QUILLMARCH__ as ShellBridge;
}

/** Whether the page runs inside the shell, which injects its bridge before any page script. */
export function bridgeAvailable(): boolean {
  return typeof window !== 'undefined' && window.__QUILLMARCH__ !== undefined && window.__QUILLMARCH__ !== null;
}

/** One bridge request. Rejects with the back end's AppError object or a text of the shell's own. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await window.__QUILLMARCH__!.invoke(cmd, args)) as T;
}

export interface BridgeEvent<P = unknown> {
  event?: string;
  id?: number;
  payload: P;
}

export type UnlistenFn = () => Promise<void>;

/** Removes a listener: first the page's local callback, then the shell's registration. */
export async function unlisten(event: string, eventId: unknown, handlerId: number): Promise<void> {
  shell().unregisterCallback(handlerId);
  await invoke('plugin:event|unlisten', { event, eventId });
}

/** Registers a handler for a back-end event; resolves with the matching unlisten operation. */
export async function listen<P>(event: string, handler: (event: BridgeEvent<P>) => void): Promise<UnlistenFn> {
  const bridge = shell();
  const handlerId = bridge.transformCallback(handler as (event: unknown) => void, false);
  let eventId: unknown;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }
  return () => unlisten(event, eventId, handlerId);
}

/** URL of a local file through the shell's asset protocol ("asset"). */
export function assetUrl(path: string): string {
  return shell().convertFileSrc(path, 'asset');
}

export function isAutostartEnabled(): Promise<boolean> {
  return invoke<boolean>('plugin:autostart|is_enabled');
}

export async function enableAutostart(): Promise<void> {
  await invoke('plugin:autostart|enable');
}

export async function disableAutostart(): Promise<void> {
  await invoke('plugin:autostart|disable');
}

// The settings view.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, Check, Keyboard } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { disableAutostart, enableAutostart, invoke, isAutostartEnabled } from './bridge';
import { errorText, SETTINGS_DEFAULTS, SETTINGS_PAGE_KEY, withSettingsDefaults } from './data';
import { ShortcutList } from './ShortcutList';
import { useFocusFallback } from './useFocusFallback';
import type { Retention, Settings } from './types';

export interface SettingsLoad {
  preferences: Settings;
  retention: Retention;
  autostart: boolean;
}

export const SETTINGS_PLACEHOLDER: SettingsLoad = {
  preferences: SETTINGS_DEFAULTS,
  retention: { maxItems: 500, maxAgeDays: 30 },
  autostart: false,
};

export async function loadSettingsPage(): Promise<SettingsLoad> {
  const [preferences, retention, autostart] = await Promise.all([
    invoke<Settings>('get_settings'),
    invoke<Retention>('get_retention'),
    isAutostartEnabled(),
  ]);
  return { preferences: withSettingsDefaults(preferences), retention, autostart };
}

export const SEPARATOR_PRESETS = [
  { key: 'blank', label: 'Blank line', separator: '\n\n' },
  { key: 'line', label: 'New line', separator: '\n' },
  { key: 'space', label: 'Space', separator: ' ' },
] as const;

export function presetKey(separator: string): string {
  return SEPARATOR_PRESETS.find((preset) => preset.separator === separator)?.key ?? 'custom';
}

type DoneKey = 'save' | 'quit' | 'clear-unpinned' | 'clear-all';

export const CHECK_MARK_MS = 700;

interface FormValues extends Settings, Retention {
  autostart: boolean;
}

function toForm(load: SettingsLoad): FormValues {
  return { ...load.preferences, ...load.retention, autostart: load.autostart };
}

export function SettingsPage({ close }: { close: () => void }) {
  const client = useQueryClient();
  const load = useQuery({
    queryKey: SETTINGS_PAGE_KEY,
    queryFn: loadSettingsPage,
    placeholderData: SETTINGS_PLACEHOLDER,
  });
  const loaded = load.isSuccess && !load.isPlaceholderData;

  const [form, setForm] = useState<FormValues>(() => toForm(SETTINGS_PLACEHOLDER));
  const [applied, setApplied] = useState<SettingsLoad | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<DoneKey | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const busyRef = useRef(false);
  const timerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mainRef = useRef<HTMLElement>(null);
  const backRef = useRef<HTMLButtonElement>(null);
  const anchorRef = useRef<HTMLDivElement>(null);

  // A loaded result that differs from the applied one replaces every form value.
  if (loaded && load.data && load.data !== applied) {
    setApplied(load.data);
    setForm(toForm(load.data));
  }

  useEffect(() => {
    backRef.current?.focus();
    return () => clearTimeout(timerRef.current);
  }, []);
  // A clicked button disabled while its action runs hands the focus to the view, so Escape still
  // closes it.
  useFocusFallback(mainRef);

  useEffect(() => {
    if (!popoverOpen) return;
    const onPointerDown = (event: PointerEvent) => {
      if (anchorRef.current && !anchorRef.current.contains(event.target as Node)) setPopoverOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [popoverOpen]);

  const runAction = useCallback(async (run: () => Promise<unknown>, doneKey?: DoneKey) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setActionError(null);
    try {
      await run();
      if (doneKey) {
        setDone(doneKey);
        clearTimeout(timerRef.current);
        timerRef.current = setTimeout(() => {
          setDone((current) => (current === doneKey ? null : current));
        }, CHECK_MARK_MS);
      }
    } catch (failure) {
      setActionError(errorText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const invalidate = () => void client.invalidateQueries({ queryKey: SETTINGS_PAGE_KEY });

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!loaded) return;
    const values = form;
    void runAction(async () => {
      const retention: Retention = { maxItems: values.maxItems, maxAgeDays: values.maxAgeDays };
      await invoke('set_retention', { retention });
      const settings: Settings = {
        captureImages: values.captureImages,
        pasteSeparator: values.pasteSeparator,
        windowWidth: values.windowWidth,
        windowHeight: values.windowHeight,
        stageSelection: values.stageSelection,
        showShortcutBar: values.showShortcutBar,
      };
      await invoke('set_settings', { settings });
      invalidate();
    }, 'save');
  };

  const toggleAutostart = () => {
    const on = form.autostart;
    void runAction(async () => {
      if (on) await disableAutostart();
      else await enableAutostart();
      const answer = Boolean(await isAutostartEnabled());
      setForm((current) => ({ ...current, autostart: answer }));
      // Only that value of the form changes. The cached load takes the answer and becomes the
      // applied load, so the reload below (which keeps the cached object when it finds the same
      // values) leaves the user's unsaved edits of the other fields alone.
      const cached = client.setQueryData<SettingsLoad>(SETTINGS_PAGE_KEY, (current) => current && { ...current, autostart: answer });
      if (cached) setApplied(cached);
      invalidate();
    });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    if (popoverOpen) setPopoverOpen(false);
    else close();
  };

  const set = <K extends keyof FormValues>(key: K, value: FormValues[K]) =>
    setForm((current) => ({ ...current, [key]: value }));
  const numberField = (key: 'windowWidth' | 'windowHeight' | 'maxItems' | 'maxAgeDays') => ({
    type: 'number',
    required: true,
    step: 1,
    value: form[key],
    onChange: (event: React.ChangeEvent<HTMLInputElement>) => set(key, Number(event.target.value)),
  });
  const toggle = (label: string, checked: boolean, onChange: () => void, disabled = false): ReactNode => (
    <label className="setting-toggle">
      <span>{label}</span>
      <span className="check">
        <input type="checkbox" checked={checked} disabled={disabled} onChange={onChange} />
      </span>
    </label>
  );
  const doneMark = (key: DoneKey) => (done === key ? <Check size={14} aria-hidden="true" /> : null);
  const doneClass = (key: DoneKey, base?: string) => [base, done === key ? 'is-done' : undefined].filter(Boolean).join(' ') || undefined;

  const bannerText = actionError ?? (load.isError ? errorText(load.error) : null);
  const showRetry = load.isError;

  return (
    <main ref={mainRef} className="workspace" tabIndex={-1} onKeyDown={onKeyDown}>
      <header className="titlebar">
        <button ref={backRef} type="button" className="icon-button" aria-label="Back to history" onClick={close}>
          <ArrowLeft size={18} />
        </button>
        <h1 className="brand">Settings</h1>
        <div className="shortcut-anchor" ref={anchorRef}>
          <button
            type="button"
            className="icon-button"
            aria-label="Shortcuts"
            aria-expanded={popoverOpen}
            onClick={() => setPopoverOpen((open) => !open)}
          >
            <Keyboard size={16} />
          </button>
          {popoverOpen && (
            <div className="shortcut-popover" role="dialog" aria-label="Shortcuts">
              <ShortcutList />
            </div>
          )}
        </div>
      </header>
      {bannerText && (
        <div className="error-message" role="alert">
          <span>{bannerText}</span>
          {showRetry && (
            <button type="button" onClick={() => void load.refetch()}>
              Retry
            </button>
          )}
        </div>
      )}
      <form className="settings-form" onSubmit={onSubmit}>
        <div className="settings-grid">
          <label>
            <span>Width</span>
            <input {...numberField('windowWidth')} min={360} max={4096} />
          </label>
          <label>
            <span>Height</span>
            <input {...numberField('windowHeight')} min={360} max={4096} />
          </label>
          <label>
            <span>History limit</span>
            <input {...numberField('maxItems')} min={1} max={10000} />
          </label>
          <label>
            <span>Keep for days</span>
            <input {...numberField('maxAgeDays')} min={1} max={3650} />
          </label>
          {toggle('Capture images', form.captureImages, () => set('captureImages', !form.captureImages))}
          {toggle('Start at login', form.autostart, toggleAutostart, busy || !loaded)}
          {toggle('Stage selection for Ctrl+V', form.stageSelection, () => set('stageSelection', !form.stageSelection))}
          {toggle('Show shortcut bar', form.showShortcutBar, () => set('showShortcutBar', !form.showShortcutBar))}
          <label className="settings-span">
            <span>Separator style</span>
            <select
              aria-label="Separator style"
              value={presetKey(form.pasteSeparator)}
              onChange={(event) => {
                const preset = SEPARATOR_PRESETS.find((p) => p.key === event.target.value);
                if (preset) set('pasteSeparator', preset.separator);
              }}
            >
              {SEPARATOR_PRESETS.map((preset) => (
                <option key={preset.key} value={preset.key}>
                  {preset.label}
                </option>
              ))}
              <option value="custom">Custom</option>
            </select>
          </label>
          <label className="settings-span">
            <span>Paste separator</span>
            <textarea
              rows={2}
              maxLength={1024}
              value={form.pasteSeparator}
              onChange={(event) => set('pasteSeparator', event.target.value)}
            />
          </label>
        </div>
        <div className="settings-footer">
          <div className="settings-actions">
            <button type="submit" className={doneClass('save')} disabled={busy || !loaded}>
              {doneMark('save')} Save settings
            </button>
            <button
              type="button"
              className={doneClass('quit', 'quit-button')}
              disabled={busy}
              onClick={() => void runAction(() => invoke('quit_app'), 'quit')}
            >
              {doneMark('quit')} Quit
            </button>
          </div>
          <div className="settings-actions">
            <button
              type="button"
              className={doneClass('clear-unpinned')}
              disabled={busy}
              onClick={() => void runAction(() => invoke('clear_history', { includePinned: false }), 'clear-unpinned')}
            >
              {doneMark('clear-unpinned')} Clear unpinned
            </button>
            <button
              type="button"
              className={doneClass('clear-all')}
              disabled={busy}
              onClick={() => void runAction(() => invoke('clear_history', { includePinned: true }), 'clear-all')}
            >
              {doneMark('clear-all')} Clear all history
            </button>
          </div>
        </div>
      </form>
    </main>
  );
}

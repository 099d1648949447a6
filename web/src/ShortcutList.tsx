// The shortcut list of the settings view's popover.
import { detectPlatform, type Platform } from './platform';

const OPEN_KEYS: Record<Platform, string> = {
  mac: 'Cmd+Shift+V',
  windows: 'Win+Shift+V',
  // This build runs on the Linux desktop (X11), where the program itself grabs Super+Shift+V.
  other: 'Super+Shift+V',
};

const NOTES: Record<Platform, string> = {
  mac: 'To paste for you, allow Quillmarch in System Settings → Privacy & Security → Accessibility.',
  windows: 'Win+Shift+V opens Quillmarch from any app.',
  other: 'Super+Shift+V opens Quillmarch from any app.',
};

export function shortcutRows(platform: Platform): [string, string][] {
  return [
    [OPEN_KEYS[platform], 'Open or close'],
    ['↑ ↓', 'Move'],
    ['Shift+↑↓', 'Extend selection'],
    ['Home / End', 'Jump to end'],
    ['Shift+Home/End', 'Extend to end'],
    ['Enter', 'Paste selection or active'],
    ['Ctrl+Enter', 'Paste selection'],
    ['Ctrl+A', 'Select visible'],
    ['Ctrl+Click', 'Toggle one'],
    ['Shift+Click', 'Select range'],
    ['Space', 'Toggle active'],
    ['Delete', 'Remove'],
    ['F2', 'Edit text'],
    ['Ctrl+P', 'Pin'],
    ['Alt+1 / Alt+2', 'Images / text'],
    ['Esc', 'Clear, then close'],
    ['Type', 'Search'],
    ['Drag', 'Drop text or image'],
  ];
}

export function platformNote(platform: Platform): string {
  return NOTES[platform];
}

export function ShortcutList({ platform = detectPlatform() }: { platform?: Platform }) {
  return (
    <>
      <ul>
        {shortcutRows(platform).map(([keys, label]) => (
          <li key={label}>
            <kbd>{keys}</kbd>
            <span>{label}</span>
          </li>
        ))}
      </ul>
      <p>Pinned entries stay when history is trimmed. {platformNote(platform)}</p>
    </>
  );
}

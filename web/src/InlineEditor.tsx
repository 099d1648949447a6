// The inline editor shown in an edited text entry's place.
import { useEffect, useRef, type KeyboardEvent } from 'react';

export interface EditorProps {
  text: string;
  busy: boolean;
  onChange(text: string): void;
  onCancel(): void;
  onSave(): void;
}

interface InlineEditorProps extends EditorProps {
  /** The list's row of the editor and the callback that measures it (the virtualised list's). */
  rowIndex?: number;
  measure?: (element: HTMLLIElement | null) => void;
}

export function InlineEditor({ text, busy, onChange, onCancel, onSave, rowIndex, measure }: InlineEditorProps) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const placed = useRef(false);

  useEffect(() => {
    areaRef.current?.focus();
  }, []);

  const onFocus = () => {
    if (placed.current) return;
    placed.current = true;
    queueMicrotask(() => {
      const area = areaRef.current;
      if (!area) return;
      const end = area.value.length;
      area.setSelectionRange(end, end);
      area.scrollTop = area.scrollHeight;
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    } else if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      onSave();
    }
  };

  return (
    <li className="inline-editor" ref={measure} data-index={rowIndex}>
      <label className="editor-label" htmlFor="edit-text">
        Edit
      </label>
      <textarea
        id="edit-text"
        ref={areaRef}
        aria-label="Edit clipboard text"
        dir="auto"
        value={text}
        onChange={(event) => onChange(event.target.value)}
        onFocus={onFocus}
        onKeyDown={onKeyDown}
      />
      <div className="editor-actions">
        <span>Shift+Enter for a new line</span>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" disabled={busy || text === ''} onClick={onSave}>
          Save
        </button>
      </div>
    </li>
  );
}

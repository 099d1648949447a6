// One entry of the history list.
import { EllipsisVertical, Pin } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { metaLine } from './time';
import type { ListEntry } from './types';

export interface ItemHandlers {
  activate(id: string): void;
  choose(id: string, toggle: boolean, range: boolean): void;
  paste(entry: ListEntry): void;
  pin(entry: ListEntry): void;
  edit(entry: ListEntry): void;
  remove(entry: ListEntry): void;
}

export interface HistoryItemProps {
  item: ListEntry;
  active: boolean;
  selected: boolean;
  fresh: boolean;
  /** Changes on each window opening, so that the relative times are computed again then. */
  epoch: number;
  handlers: ItemHandlers;
  /** Place in the whole visible list (from 1) and its length, for assistive technology. */
  position?: number;
  setSize?: number;
  /** The list's row of this entry and the callback that measures it, on the first entry of a row. */
  rowIndex?: number;
  measure?: (element: HTMLLIElement | null) => void;
}

const MORE_ICON_ID = 'quillmarch-icon-more-vertical';

/**
 * The entries' menu icon is drawn once (lucide's vertical ellipsis, in a hidden sprite) and referenced
 * by every entry: building one lucide SVG per entry costs more than everything else an entry renders.
 */
export function IconSprite() {
  return (
    <svg width="0" height="0" aria-hidden="true" focusable="false" style={{ position: 'absolute', overflow: 'hidden' }}>
      <symbol id={MORE_ICON_ID} viewBox="0 0 24 24">
        <EllipsisVertical />
      </symbol>
    </svg>
  );
}

function SpriteIcon({ id, size }: { id: string; size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <use href={`#${id}`} />
    </svg>
  );
}

function accessibleLabel(item: ListEntry): string {
  return item.kind === 'text' ? item.text : `Image, ${item.width} by ${item.height}`;
}

function fileUri(path: string): string {
  return `file://${path}`;
}

/**
 * Whether an open menu would reach past the bottom of the list's visible area while there is more
 * room above its button: then it opens upward.
 */
function opensUpward(list: HTMLElement, holder: HTMLElement): boolean {
  const scroller = holder.closest('.history-scroll');
  if (!scroller) return false;
  const area = scroller.getBoundingClientRect();
  const button = holder.getBoundingClientRect();
  const height = list.offsetHeight;
  const below = area.bottom - button.top - MENU_OFFSET;
  const above = button.top - area.top;
  return height > below && above > below;
}

/** The stylesheet places the menu list this far below the top of its holder. */
const MENU_OFFSET = 24;

function HistoryItemInner({ item, active, selected, fresh, handlers, position, setSize, rowIndex, measure }: HistoryItemProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuUpward, setMenuUpward] = useState(false);
  const menuListRef = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onPointerDown = (event: PointerEvent) => {
      if (menuRef.current && !menuRef.current.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [menuOpen]);

  // Decided before the open menu is painted, from its drawn height.
  useLayoutEffect(() => {
    const list = menuListRef.current;
    const holder = menuRef.current;
    setMenuUpward(menuOpen && list !== null && holder !== null && opensUpward(list, holder));
  }, [menuOpen]);

  const onClick = (event: MouseEvent) => {
    if (dragging.current) {
      event.preventDefault();
      return;
    }
    const toggle = event.ctrlKey || event.metaKey;
    const range = event.shiftKey;
    handlers.choose(item.id, toggle, range);
    if (!toggle && !range) handlers.paste(item);
  };

  const onDragStart = (event: DragEvent) => {
    dragging.current = true;
    const data = event.dataTransfer;
    data.effectAllowed = 'copy';
    if (item.kind === 'text') {
      data.setData('text/plain', item.text);
    } else {
      const uri = fileUri(item.filePath);
      data.setData('text/uri-list', uri);
      data.setData('text/plain', uri);
      data.setData('DownloadURL', `image/png:clipboard.png:${uri}`);
    }
  };

  const onDragEnd = () => {
    setTimeout(() => {
      dragging.current = false;
    }, 0);
  };

  const onMenuKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && menuOpen) {
      event.preventDefault();
      event.stopPropagation();
      setMenuOpen(false);
      menuButtonRef.current?.focus();
    }
  };

  const runMenu = (run: () => void) => {
    setMenuOpen(false);
    run();
  };

  const meta = metaLine(item);
  let className = 'history-item';
  if (active) className += ' is-active';
  if (selected) className += ' is-selected';
  if (fresh) className += ' is-new';

  return (
    <li className={className} role="option" aria-selected={selected} aria-posinset={position} aria-setsize={setSize} ref={measure} data-index={rowIndex}>
      <div
        id={`entry-${item.id}`}
        className="item-content"
        role="button"
        tabIndex={0}
        aria-label={accessibleLabel(item)}
        aria-pressed={selected}
        aria-selected={selected}
        draggable
        onFocus={() => handlers.activate(item.id)}
        onClick={onClick}
        onDragStart={onDragStart}
        onDragEnd={onDragEnd}
      >
        {item.kind === 'text' ? (
          <div className="text-preview" dir="auto">
            {item.text}
          </div>
        ) : (
          <img
            className="thumbnail"
            src={item.thumbnailUrl}
            width={item.width}
            height={item.height}
            style={{ '--image-width': item.width, '--image-height': item.height } as CSSProperties}
            loading="lazy"
            draggable={false}
            alt={`${item.width} \u00d7 ${item.height} clipboard image`}
          />
        )}
        <div className="item-meta">
          <span>{meta.time}</span>
          <span>{meta.size}</span>
          {meta.pinned && (
            <span className="pin-label">
              <Pin size={10} aria-hidden="true" /> Pinned
            </span>
          )}
        </div>
      </div>
      <div className="item-menu" ref={menuRef} onKeyDown={onMenuKeyDown} data-open={menuOpen ? '' : undefined}>
        <button
          ref={menuButtonRef}
          type="button"
          className="icon-button"
          aria-label="More actions"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          <SpriteIcon id={MORE_ICON_ID} size={14} />
        </button>
        {menuOpen && (
          <div className="item-menu-list" role="menu" ref={menuListRef} data-side={menuUpward ? 'above' : undefined}>
            <button type="button" role="menuitem" onClick={() => runMenu(() => handlers.pin(item))}>
              {item.pinned ? 'Unpin' : 'Pin'}
            </button>
            {item.kind === 'text' && (
              <button type="button" role="menuitem" onClick={() => runMenu(() => handlers.edit(item))}>
                Edit
              </button>
            )}
            <button type="button" role="menuitem" onClick={() => runMenu(() => handlers.remove(item))}>
              Delete
            </button>
          </div>
        )}
      </div>
    </li>
  );
}

export const HistoryItem = memo(HistoryItemInner);

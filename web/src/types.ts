export type EntryKind = 'text' | 'image';

/** The back end's history row (camelCase JSON), as received. */
export interface HistoryEntry {
  id: string;
  kind: string;
  text?: string | null;
  hash?: string;
  createdAt: number;
  capturedAt?: number;
  lastUsedAt: number | null;
  imagePath?: string | null;
  thumbnailPath?: string | null;
  width?: number | null;
  height?: number | null;
  pinned: boolean;
}

interface ListEntryBase {
  id: string;
  createdAt: number;
  lastUsedAt: number | null;
  pinned: boolean;
}

export interface TextEntry extends ListEntryBase {
  kind: 'text';
  text: string;
}

export interface ImageEntry extends ListEntryBase {
  kind: 'image';
  thumbnailUrl: string;
  filePath: string;
  width: number;
  height: number;
}

export type ListEntry = TextEntry | ImageEntry;

export interface Settings {
  captureImages: boolean;
  pasteSeparator: string;
  windowWidth: number;
  windowHeight: number;
  stageSelection: boolean;
  showShortcutBar: boolean;
}

export interface Retention {
  maxItems: number;
  maxAgeDays: number;
}

export interface CaptureStatus {
  state: string;
  message?: string | null;
}

export interface Actions {
  stage(ids: string[]): Promise<void>;
  paste(entries: ListEntry[]): Promise<void>;
  dismiss(): void;
  remove(ids: string[]): Promise<void>;
  pin(id: string, pinned: boolean): Promise<void>;
  edit(id: string, text: string): Promise<void>;
}

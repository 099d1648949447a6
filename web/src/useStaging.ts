// Staging: while the setting is on, the selection is put on the pasteboard as it changes, so that
// Ctrl+V in another program pastes it.
import { useMutation } from '@tanstack/react-query';
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import type { ListEntry } from './types';

export const STAGING_FAILED = 'Could not copy the selection. Please try again.';

export type StagingIndicator = 'off' | 'copying' | 'staged';

/** More than one entry with an image among them: such a selection can be neither staged nor pasted. */
export function hasMixedImage(entries: readonly { kind: ListEntry['kind'] }[]): boolean {
  return entries.length > 1 && entries.some((entry) => entry.kind === 'image');
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Stages the selection whenever its key (the setting and the ids in visible order) changes. The
 * calls share one mutation scope, so each starts when the previous one has settled, in the order
 * of the decisions; only the newest decision changes the indicator or reports a failure.
 */
export function useStaging(
  enabled: boolean,
  selected: readonly string[],
  entry: (id: string) => ListEntry | undefined,
  stage: (ids: string[]) => Promise<void>,
  reportError: (text: string) => void,
): StagingIndicator {
  const [indicator, setIndicator] = useState<StagingIndicator>('off');
  const generation = useRef(0);
  const { mutateAsync } = useMutation({
    mutationFn: (ids: string[]) => stage(ids),
    scope: { id: 'stage-selection' },
  });

  // Every decision takes the next generation number; a call's outcome shows only while its
  // decision is still the newest.
  const decide = useEffectEvent(() => {
    const ids = [...selected];
    const mine = ++generation.current;
    const entries = ids.map(entry).filter((found) => found !== undefined);
    if (ids.length === 0 || !enabled || hasMixedImage(entries)) {
      setIndicator('off');
      return;
    }
    setIndicator('copying');
    mutateAsync(ids).then(
      () => {
        if (mine === generation.current) setIndicator('staged');
      },
      (failure: unknown) => {
        if (mine !== generation.current) return;
        setIndicator('off');
        reportError(typeof failure === 'string' ? failure : STAGING_FAILED);
      },
    );
  });

  // The staging key: the setting and the ids in visible order. A new array with the same ids (a
  // reload that left the selection alone) is no change.
  const handled = useRef<{ enabled: boolean; ids: readonly string[] } | null>(null);
  useEffect(() => {
    const last = handled.current;
    if (last !== null && last.enabled === enabled && sameIds(last.ids, selected)) return;
    handled.current = { enabled, ids: selected };
    decide();
  }, [enabled, selected]);

  return indicator;
}

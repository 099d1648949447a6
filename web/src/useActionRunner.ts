// One user action at a time: paste, delete, pin and saving an edit go through this runner.
import { useMutation } from '@tanstack/react-query';
import { useCallback, useRef, useState } from 'react';

export const ACTION_FAILED = 'The action failed. Please try again.';

export interface ActionRunner {
  /** Runs the action unless one is running (then the request is dropped); true when it succeeded. */
  run(action: () => Promise<unknown>): Promise<boolean>;
  /** Read by event handlers: set from the moment an action is accepted, before any render. */
  isBusy(): boolean;
  /** Rendered state, for disabling controls. */
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
}

export function useActionRunner(): ActionRunner {
  // The mutation gives the rendered pending state; the ref closes the gap between two events that
  // arrive before the view renders again (two quick Delete presses start one delete).
  const running = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const mutation = useMutation({
    mutationFn: (action: () => Promise<unknown>) => action(),
  });
  const { mutateAsync } = mutation;

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      if (running.current) return false;
      running.current = true;
      setError(null);
      try {
        await mutateAsync(action);
        return true;
      } catch (failure) {
        setError(typeof failure === 'string' ? failure : ACTION_FAILED);
        return false;
      } finally {
        running.current = false;
      }
    },
    [mutateAsync],
  );

  const isBusy = useCallback(() => running.current, []);
  return { run, isBusy, busy: mutation.isPending, error, setError };
}

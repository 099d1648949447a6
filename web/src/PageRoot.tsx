// The page root.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { StrictMode, useState } from 'react';
import { useHistoryData } from './data';
import { HistoryView } from './HistoryView';
import { SettingsPage } from './SettingsPage';

function Root() {
  const data = useHistoryData();
  const [settingsOpen, setSettingsOpen] = useState(false);
  if (settingsOpen) {
    return (
      <SettingsPage
        close={() => {
          setSettingsOpen(false);
          data.refresh();
        }}
      />
    );
  }
  return (
    <HistoryView
      items={data.items}
      actions={data.actions}
      loading={data.loading}
      error={data.error}
      retry={data.retry}
      launchCount={data.launchCount}
      openSettings={() => setSettingsOpen(true)}
      stageSelection={data.stageSelection}
      showShortcutBar={data.showShortcutBar}
    />
  );
}

export function PageRoot({ client }: { client: QueryClient }) {
  return (
    <StrictMode>
      <QueryClientProvider client={client}>
        <Root />
      </QueryClientProvider>
    </StrictMode>
  );
}

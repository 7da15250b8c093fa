import { useEffect, useState } from 'react';

import { isDesktopHost } from '../bridge';
import { appManifest } from '../config/manifest';
import { useAppStore, useConnectionStore } from '../stores';
import { appDataDir } from './startup';

export default function App() {
  const backendConnected = useAppStore((state) => state.backendConnected);
  const connectionState = useConnectionStore((state) => state.connectionState);
  const connectedTo = useConnectionStore((state) => state.connectedTo);
  const [dataDir, setDataDir] = useState<string | false>(false);

  useEffect(() => {
    let live = true;
    void appDataDir.then((dir) => live && setDataDir(dir));
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="app">
      <header>
        <h1>{appManifest.name}</h1>
        <div className="version">
          {appManifest.version} ({appManifest.runtimeVersion})
        </div>
      </header>
      {isDesktopHost() ? (
        <dl>
          <dt>Service</dt>
          <dd id="backend-connected" className={backendConnected ? 'connected' : undefined}>
            {backendConnected ? 'Connected' : 'Not connected'}
          </dd>
          <dt>VPN</dt>
          <dd id="connection-state" className={connectionState === 'connected' ? 'connected' : undefined}>
            {connectionState}
            {connectedTo ? ` (${connectedTo})` : ''}
          </dd>
          <dt>Data folder</dt>
          <dd id="app-data-dir">{dataDir || '…'}</dd>
        </dl>
      ) : (
        <p>Open this page in the Halvane program.</p>
      )}
    </main>
  );
}

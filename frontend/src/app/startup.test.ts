import { describe, expect, it } from 'vitest';

import { FakeHost, settle } from '../testing/fakeHost';

async function startWith(host: FakeHost) {
  host.install();
  await import('../vpn/platformHandlers');
  const startup = await import('./startup');
  startup.startPage();
  await settle();
  const stores = await import('../stores');
  return { startup, stores };
}

describe('page start inside the program', () => {
  it('reports readiness, asks for the data folder and follows the daemon link and the tunnel', async () => {
    const host = new FakeHost().reply('frontend_ready', null).reply('get_tray_mode', false);
    host.reply('get_app_data_dir', '/home/u/.local/share/com.halvane.app');
    const { startup, stores } = await startWith(host);
    expect(host.commands()).toEqual(['get_settings', 'frontend_ready', 'get_app_data_dir', 'get_tray_mode']);
    expect(await startup.appDataDir).toBe('/home/u/.local/share/com.halvane.app');

    host.emit('vpn://backend-connected', '1');
    host.emit('SetConnectionInfo', { state: 'CONNECTING', connected_at: -1, connected_to: 'de-fra' });
    expect(stores.appStore.getState().backendConnected).toBe(true);
    expect(stores.connectionStore.getState()).toMatchObject({ connectionState: 'connecting', connectedTo: 'de-fra' });

    host.emit('vpn://backend-connected', '0');
    host.emit('vpn://connection-state', 'DISCONNECTED');
    expect(stores.appStore.getState().backendConnected).toBe(false);
    expect(stores.connectionStore.getState()).toMatchObject({ connectionState: 'disconnected', connectedTo: '' });
  });

  it('keeps working when the program lacks a command', async () => {
    const host = new FakeHost();
    const errors: unknown[][] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => errors.push(args);
    try {
      const { startup } = await startWith(host);
      expect(await startup.appDataDir).toBe(false);
    } finally {
      console.error = original;
    }
    expect(errors.map((args) => args[0])).toEqual(['getSettings error:', 'FrontendReady error:', 'getAppDataDir error:']);
  });
});

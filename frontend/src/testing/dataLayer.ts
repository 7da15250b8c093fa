// Loads the data layer against the fake host and a fake backend, with local storage filled as a
// test needs and the Registry filled from it as the page's start does.
import { vi } from 'vitest';

import { FakeBackend } from './fakeBackend';
import { FakeHost, settle } from './fakeHost';

export const MACHINE_ID = '4c4c4544-0042-3510-8052-b4c04f4e3432';

const START_KEYS = [
  'auth_token',
  'user',
  'user._.email',
  'user._.password',
  'user._.ephemeral',
  'onboarding_complete',
  'first_launch_completed',
  'affid',
  'push.token',
  'push.nativeToken',
  'deviceToken',
  'deviceName',
];

export function stored(key: string): unknown {
  const text = localStorage.getItem(key.replace(/[^A-Za-z0-9\-._]/g, ''));
  return text === null ? null : JSON.parse(text);
}

export function hostWithSystem(): FakeHost {
  return new FakeHost()
    .reply('get_user_name', 'alice')
    .reply('get_device_name', 'DESKTOP-1')
    .reply('get_os_version', 'Microsoft Windows [Version 10.0.19045]')
    .reply('get_machine_id', MACHINE_ID)
    .reply('get_settings', null)
    .reply('set_settings', null)
    .reply('set_server_list', null)
    .reply('set_current_server', null)
    .reply('show_notification', null)
    .reply('fcm_get_token', null);
}

export async function loadDataLayer(
  options: { storage?: Record<string, unknown>; host?: FakeHost; backend?: FakeBackend; keepRequests?: boolean } = {},
) {
  for (const [key, value] of Object.entries(options.storage ?? {})) localStorage.setItem(key, JSON.stringify(value));
  const host = (options.host ?? hostWithSystem()).install();
  const backend = (options.backend ?? new FakeBackend()).install(host);
  const { Registry } = await import('../registry');
  await Registry.fillFromSecureStorage(START_KEYS);
  const api = await import('../api');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await api.backendState.initialize();
  await settle();
  vi.mocked(console.error).mockRestore();
  if (!options.keepRequests) backend.requests.length = 0;
  return { host, backend, Registry, api };
}

import { describe, expect, it, vi } from 'vitest';

import { FakeBackend } from '../testing/fakeBackend';
import { hostWithSystem, loadDataLayer, stored } from '../testing/dataLayer';
import { settle } from '../testing/fakeHost';

// The page's focus: a window that can gain focus, and a document that says whether it has it.
function pageFocus(focused: boolean) {
  const target = new EventTarget();
  vi.stubGlobal('addEventListener', (name: string, handler: EventListener) => target.addEventListener(name, handler));
  vi.stubGlobal('document', { hasFocus: () => focused });
  return { gainFocus: () => target.dispatchEvent(new Event('focus')) };
}

async function loadPush(focused: boolean, storage: Record<string, unknown> = {}) {
  const focus = pageFocus(focused);
  const backend = new FakeBackend().on('POST /api/device/pushtoken', {});
  const layer = await loadDataLayer({ backend, storage, keepRequests: true, host: hostWithSystem().reply('fcm_get_token', 'fcm-1') });
  const navigate = vi.fn();
  layer.api.BackendStateStore.setNavigation({ navigate });
  return { ...layer, navigate, focus };
}

describe('push on the desktop', () => {
  it('navigates to a pushed screen when the window next gains focus, and only to a known screen', async () => {
    const { host, navigate, focus } = await loadPush(false);
    host.emit('fcm://message', { screen: 'Settings' });
    host.emit('fcm://message', { screen: 'Logout' });
    await settle();
    expect(navigate).not.toHaveBeenCalled();
    focus.gainFocus();
    await settle();
    expect(navigate.mock.calls).toEqual([['Settings']]);
  });

  it('reports the stored and the program\'s push token to the backend', async () => {
    const { backend } = await loadPush(true, { 'push.token': 'web-1' });
    await vi.waitFor(() => {
      const reports = backend.sent('POST /api/device/pushtoken').map((request) => request.body);
      expect(reports).toContainEqual(expect.objectContaining({ token: 'web-1', nativeToken: 'fcm-1', deviceOs: 'web' }));
    });
    expect(stored('push.fcmToken')).toBe('fcm-1');
  });
});

import { describe, expect, it, vi } from 'vitest';

import { FakeBackend, type SeenRequest } from '../testing/fakeBackend';
import { loadDataLayer, stored } from '../testing/dataLayer';
import { settle } from '../testing/fakeHost';

const LINKED = { auth_token: 'tok-1', user: { id: 3, name: 'Bob', email: 'bob@example.org' }, 'user._.email': 'bob@example.org' };

async function loadUser(backend: FakeBackend, storage: Record<string, unknown> = LINKED) {
  const layer = await loadDataLayer({ backend, storage });
  const { User } = await import('./user');
  const { SSE } = await import('../api/sse');
  const { registerAccountEvents } = await import('./accountEvents');
  return { ...layer, User, SSE, registerAccountEvents };
}

describe('User', () => {
  it.each([
    ['says "ok"', { status: 'ok', user: { id: 3, name: 'Bob', email: 'bob@example.org' } }, true],
    ['has neither error nor status', { user: { id: 3 } }, false],
    ['is an expired token', { error: 'invalid auth or expired auth token' }, false],
    ['is not JSON', 'oops', false],
  ])('refresh answers %s with %s', async (_case, reply, expected) => {
    const backend = new FakeBackend().on('POST /api/auth/verify_token', reply);
    const { User } = await loadUser(backend);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await User.refresh(true)).toBe(expected);
  });

  it('keeps one validation chain however many "refresh" events arrive', async () => {
    vi.useFakeTimers();
    const backend = new FakeBackend().on('POST /api/auth/verify_token', { status: 'ok', user: LINKED.user });
    const { User, SSE, registerAccountEvents } = await loadUser(backend);
    await User.initialize();
    registerAccountEvents();
    SSE.handleEvent('refresh');
    SSE.handleEvent('refresh');
    await vi.advanceTimersByTimeAsync(1000);
    const before = backend.sent('POST /api/auth/verify_token').length;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(backend.sent('POST /api/auth/verify_token').length - before).toBe(1);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(backend.sent('POST /api/auth/verify_token').length - before).toBe(2);
  });

  it('creates a new per-device account when the backend asks to register again', async () => {
    const backend = new FakeBackend()
      .on('POST /api/auth/verify_token', (request: SeenRequest) =>
        (request.body as { auth_token: string }).auth_token === 'tok-1' ? { error: 're-register' } : { status: 'ok' },
      )
      .on('POST /api/onboarding', { onboardingCompleted: true, auth_token: 'tok-new', user: { email: 'n@device.halvane.app' } });
    const { User } = await loadUser(backend);
    expect(await User.refresh(true)).toBe(true);
    await settle();
    expect(stored('auth_token')).toBe('tok-new');
    expect(backend.sent('POST /api/onboarding')).toHaveLength(1);
  });

  it('logs out once while a logout runs, then onboards a fresh account', async () => {
    const backend = new FakeBackend()
      .on('POST /api/device/logout', {})
      .on('POST /api/onboarding', { onboardingCompleted: true, auth_token: 'tok-new', user: { email: 'n@device.halvane.app' } })
      .on('POST /api/auth/verify_token', { status: 'ok' });
    const { User } = await loadUser(backend);
    await Promise.all([User.__logout(), User.__logout()]);
    expect(backend.sent('POST /api/device/logout')).toHaveLength(1);
    expect(backend.sent('POST /api/device/logout')[0].headers['x-auth-token']).toBe('tok-1');
    expect(backend.sent('POST /api/onboarding')[0].headers['x-auth-token']).toBeUndefined();
    expect(stored('auth_token')).toBe('tok-new');
  });

  it('reloads the app config at once when maintenance ends', async () => {
    const backend = new FakeBackend().on('GET /api/appconfig.json', { data: { server: [] } });
    const { SSE, registerAccountEvents, api } = await loadUser(backend);
    const [supported, reason] = [vi.fn(), vi.fn()];
    api.BackendStateStore.setCallbacks(supported, reason, vi.fn());
    registerAccountEvents();
    SSE.handleEvent('maintenance');
    SSE.handleEvent('maintenance_off');
    await settle();
    expect([reason.mock.calls[0], reason.mock.lastCall, supported.mock.lastCall]).toEqual([['MAINTENANCE_MODE'], [''], [true]]);
    expect(backend.sent('GET /api/appconfig.json')).toHaveLength(1);
  });
});

describe('the user name shown', () => {
  it('an account without a name shows "Not Logged In" in the page language; a real name stays as it is', async () => {
    const { NOT_LOGGED_IN, shownUserName } = await import('./user');
    const german = (key: string) => ({ 'Not Logged In': 'Nicht angemeldet' })[key] ?? key;
    expect([shownUserName(NOT_LOGGED_IN, german), shownUserName('Anna', german)]).toEqual(['Nicht angemeldet', 'Anna']);
  });
});

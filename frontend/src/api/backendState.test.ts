import { describe, expect, it, vi } from 'vitest';

import { FakeBackend } from '../testing/fakeBackend';
import { loadDataLayer, MACHINE_ID, stored } from '../testing/dataLayer';
import { settle } from '../testing/fakeHost';

const EPHEMERAL = 'device.halvane.app';
const APP_CONFIG = {
  data: {
    app_config: { api: { appId: 'k3mq7tw2pxr9dn4hvc6yl8gzsa', fqdn_api: 'https://api.example', fqdn_www: 'https://www.example' } },
    server: [{ ip: '10.0.0.1', 'country-iso-code': 'DE', city: 'Frankfurt' }],
  },
};

function onboarding(backend: FakeBackend) {
  return backend.on('POST /api/onboarding', {
    onboardingCompleted: true,
    auth_token: 'tok-1',
    user: { id: 7, email: `d1@${EPHEMERAL}`, password: 'pw-1' },
  });
}

describe('first launch', () => {
  it('creates one per-device account although the first-launch steps run twice', async () => {
    const backend = onboarding(new FakeBackend());
    const { api, Registry } = await loadDataLayer({ backend });
    const callback = vi.fn();
    await Promise.all([
      api.BackendStateStore.doFirstLaunchCallbacks(callback),
      api.BackendStateStore.doFirstLaunchCallbacks(callback),
    ]);
    await settle();
    const sent = backend.sent('POST /api/onboarding');
    expect(sent).toHaveLength(1);
    expect(sent[0].headers['x-id']).toBe(`e_${MACHINE_ID}`);
    expect(sent[0].body).toMatchObject({ deviceId: `e_${MACHINE_ID}`, deviceOs: 'LINUX', version: '2.0.27' });
    expect(callback).toHaveBeenCalledTimes(2);
    expect([stored('user._.ephemeral'), stored('first_launch_completed'), stored('user._.password')]).toEqual([true, '1', 'pw-1']);
    expect([stored('auth_token'), stored('deviceToken')]).toEqual(['tok-1', `e_${MACHINE_ID}`]);
    expect(Registry.getItem('auth_token')).toBe('tok-1');
  });

  it('leaves the account empty when the backend cannot be reached', async () => {
    const backend = new FakeBackend().unreachable('POST /api/onboarding');
    const { api } = await loadDataLayer({ backend });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const callback = vi.fn();
    await api.BackendStateStore.doFirstLaunchCallbacks(callback);
    expect(callback).toHaveBeenCalledTimes(1);
    expect([stored('first_launch_completed'), stored('auth_token')]).toEqual([null, null]);
  });
});

describe('requests', () => {
  it('send the device token without "e_" once the account is linked, and only login strips it', async () => {
    const backend = new FakeBackend()
      .on('POST /api/device/login', { auth_token: 'tok-2', user: { id: 8, email: 'bob@example.org' } })
      .on('POST /api/auth/get_token', { auth_token: 'tok-3', user: { email: 'bob@example.org' } });
    const { api } = await loadDataLayer({
      backend,
      storage: { deviceToken: `e_${MACHINE_ID}`, 'user._.email': `d1@${EPHEMERAL}`, auth_token: 'tok-1' },
    });
    await api.Auth.login('bob@example.org', 'secret');
    expect(backend.sent('POST /api/auth/get_token')[0].body).toMatchObject({ deviceId: MACHINE_ID });
    expect(backend.sent('POST /api/auth/get_token')[0].headers['x-id']).toBe(`e_${MACHINE_ID}`);
    const answer = await api.Auth.loginBySessionId('s-1');
    await settle();
    expect(answer).toEqual([true]);
    await api.Auth.remoteLogout();
    const last = backend.sent('POST /api/device/logout')[0];
    expect(last.headers['x-id']).toBe(MACHINE_ID);
    expect(stored('deviceToken')).toBe(MACHINE_ID);
  });

  it('carry no auth token after a logout, and number themselves across restarts', async () => {
    const backend = new FakeBackend().on('POST /api/device/logout', {});
    const { api, Registry } = await loadDataLayer({ backend, storage: { auth_token: 'tok-1', requestId: 41 } });
    await api.Auth.remoteLogout();
    Registry.removeItem('auth_token');
    await api.Auth.remoteLogout();
    const [first, second] = backend.sent('POST /api/device/logout');
    // The app-config load at start took number 42.
    expect([first.headers['x-auth-token'], first.headers['x-request-id']]).toEqual(['tok-1', '43']);
    expect([second.headers['x-auth-token'], second.headers['x-request-id']]).toEqual([undefined, '44']);
    expect(stored('requestId')).toBe(44);
    expect(api.BackendStateStore.headers['x-auth-token']).toBeUndefined();
  });

  it('answer -1 and call the error callback when the request cannot be made', async () => {
    const backend = new FakeBackend().unreachable('GET /api/speedtest/server');
    const { api } = await loadDataLayer({ backend });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onError = vi.fn();
    const answer = await api.backendState.fetch('https://api.halvane.app/api/speedtest/server', {}, onError);
    expect(answer).toBe(-1);
    expect(onError).toHaveBeenCalledTimes(1);
  });
});

describe('account operations', () => {
  it.each([[''], ['false'], [0]])('refuse to validate the token %j without a request', async (token) => {
    const { api, backend } = await loadDataLayer();
    await expect(api.Auth.validateAuthToken(token)).rejects.toThrow('token is required');
    expect(backend.requests).toHaveLength(0);
  });

  it('hash the password with the salt and never send the text', async () => {
    const backend = new FakeBackend().on('POST /api/auth/get_token', { error: 'wrong password', appError: 'E1' });
    const { api } = await loadDataLayer({ backend });
    // SHA-256 of "secretQz7!k"
    const hash = '09518babec2cafb3c18654641deb5cde5ec3f5ca2439d6dce32d908d9c2ceb18';
    expect(await api.Auth._hashPassword('secret')).toBe(hash);
    expect(await api.Auth.login('a@b.c', 'secret')).toEqual([false, 'wrong password', 'E1']);
    expect(JSON.stringify(backend.requests[0].body)).not.toContain('"secret"');
    expect(backend.requests[0].body).toMatchObject({ password: hash });
  });

  it.each([
    ['unreachable', undefined, [false, 'invalid server response', 'the request failed, maybe we perform some server maintenance, please try again later']],
    ['an error', { error: 'nope', appError: 'X' }, [false, 'nope', 'X']],
    ['no token', { user: {} }, [false, 'invalid server response']],
  ])('answer a device login that is %s', async (_case, reply, expected) => {
    const backend = new FakeBackend();
    if (reply === undefined) backend.unreachable('POST /api/device/login');
    else backend.on('POST /api/device/login', reply);
    const { api } = await loadDataLayer({ backend });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await api.Auth.loginBySessionId('s')).toEqual(expected);
  });
});

describe('app config', () => {
  it('loads, hands the server list to the tray and stores the named URLs', async () => {
    const backend = new FakeBackend().on('GET /api/appconfig.json', APP_CONFIG);
    const { api, host } = await loadDataLayer({ backend });
    const supported = vi.fn();
    api.BackendStateStore.setCallbacks(supported, vi.fn(), vi.fn());
    await api.BackendStateStore.reload(true);
    expect(supported).toHaveBeenLastCalledWith(true);
    expect(host.invokes.find((call) => call.cmd === 'set_server_list')?.args.list).toMatchObject([
      { ip: '10.0.0.1', country: 'Germany' },
    ]);
    expect([stored('BACKEND_URL'), stored('FRONTEND_URL')]).toEqual(['https://api.example', 'https://www.example']);
    expect(await api.BackendStateStore.getServers()).toHaveLength(1);
  });

  it.each([
    ['without data', { devBuild: false }, null],
    ['that is not JSON', 'maintenance', null],
    ['whose server list the program refuses', APP_CONFIG, 'refused'],
  ])('reports the backend unhealthy for an answer %s', async (_case, reply, refusal) => {
    const backend = new FakeBackend().on('GET /api/appconfig.json', reply);
    const { api, host } = await loadDataLayer({ backend });
    if (refusal) host.fail('set_server_list', refusal);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const [supported, reason, loading] = [vi.fn(), vi.fn(), vi.fn()];
    api.BackendStateStore.setCallbacks(supported, reason, loading);
    await api.BackendStateStore.reload(true);
    expect([supported.mock.lastCall, reason.mock.lastCall, loading.mock.lastCall]).toEqual([[false], ['BACKEND_UNHEALTHY'], [0]]);
  });

  it('leaves the stored URLs alone for another application id', async () => {
    const other = structuredClone(APP_CONFIG);
    other.data.app_config.api.appId = 'someone-else';
    const { api } = await loadDataLayer({ backend: new FakeBackend().on('GET /api/appconfig.json', other) });
    await api.BackendStateStore.reload(true);
    expect(stored('BACKEND_URL')).toBeNull();
  });

  it('keeps a banned or maintenance reason through a healthy report', async () => {
    const { api } = await loadDataLayer();
    const { appStore } = await import('../stores');
    const app = appStore.getState();
    api.BackendStateStore.setCallbacks(app.setVersionSupported, app.setUnsupportedReason, app.setShowLoadingScreen);
    api.BackendStateStore.setBackendState('BANNED_DEVICE');
    api.BackendStateStore.setHealthy(true);
    expect(appStore.getState().unsupportedReason).toBe('BANNED_DEVICE');
    api.BackendStateStore.setBackendState();
    api.BackendStateStore.setHealthy(true);
    expect([appStore.getState().unsupportedReason, appStore.getState().isVersionSupported]).toEqual([false, true]);
  });

  it('makes a config entry wait for the first load and fail after about 10 s', async () => {
    vi.useFakeTimers();
    const { api } = await loadDataLayer();
    const reason = vi.fn();
    api.BackendStateStore.setCallbacks(vi.fn(), reason, vi.fn());
    const entry = api.BackendStateStore.getConfigByKey('app_config');
    const failure = expect(entry).rejects.toThrow('cant get config key "app_config"');
    await vi.advanceTimersByTimeAsync(10_100);
    await failure;
    expect(reason).toHaveBeenCalledWith('BACKEND_UNHEALTHY');
  });
});

describe('deep links', () => {
  it.each([
    ['hvpn://settings?affid=partner-9', 'Settings', 'partner-9'],
    ['hvpn://server', 'Server', null],
    ['hvpn://dashboard', null, null],
  ])('%s navigates to %s and stores the affiliate id', async (url, screen, affid) => {
    const { api } = await loadDataLayer();
    const navigate = vi.fn();
    api.BackendStateStore.setNavigation({ navigate });
    await api.BackendStateStore.handleDeepLink({ url });
    expect(navigate.mock.calls).toEqual(screen ? [[screen, undefined]] : []);
    expect(stored('affid')).toBe(affid);
  });
});

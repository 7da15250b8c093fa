import { describe, expect, it, vi } from 'vitest';

async function freshRegistry() {
  const { Registry } = await import('./registry');
  return Registry;
}

describe('Registry', () => {
  it('takes only forced writes and answers nothing until filled from local storage', async () => {
    localStorage.setItem('auth_token', '"tok"');
    localStorage.setItem('user', '"null"');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const Registry = await freshRegistry();
    Registry.setItem('a', 1);
    expect(Registry.getItem('a')).toBeUndefined();
    expect(warn.mock.calls.map((call) => call[0])).toEqual(['(NOT INITIALIZED) Registry.setItem', '(NOT INITIALIZED) Registry.getItem']);
    await Registry.fillFromSecureStorage(['auth_token', 'user', 'missing']);
    expect([Registry.getItem('auth_token'), Registry.hasItem('user'), Registry.hasItem('a')]).toEqual(['tok', false, false]);
  });

  it('drops an entry whose time to live has passed when it is next read', async () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    const Registry = await freshRegistry();
    await Registry.fillFromSecureStorage([]);
    Registry.setItem('openvpn_x', 'text', 3600);
    vi.advanceTimersByTime(3600_000);
    expect(Registry.getItem('openvpn_x')).toBe('text');
    vi.advanceTimersByTime(1000);
    expect(Registry.getItem('openvpn_x')).toBeUndefined();
  });

  it('mirrors every change and raises its signal', async () => {
    const Registry = await freshRegistry();
    await Registry.fillFromSecureStorage([]);
    const mirrored: unknown[] = [];
    const signalled = vi.fn();
    Registry.setItem('k', 1);
    Registry.observe((data) => mirrored.push(Object.fromEntries(data)), () => {});
    Registry.addEventListener('registry:k', signalled);
    Registry.removeItem('k');
    Registry.addEventListener('registry:clear', signalled);
    Registry.clear();
    expect(mirrored).toEqual([{ k: 1 }, {}, {}]);
    expect(signalled).toHaveBeenCalledTimes(2);
  });
});

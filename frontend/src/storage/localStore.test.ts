import { describe, expect, it, vi } from 'vitest';

import { cleanKey, deleteItemAsync, getItemAsync, setItemAsync } from './localStore';

describe('local storage', () => {
  it.each([
    ['backend:connectiontimestamp', 'backendconnectiontimestamp'],
    ['$_establishConnectionOnNextLaunch', '_establishConnectionOnNextLaunch'],
    ['  user._.email ', 'user._.email'],
    ['push.fcmToken', 'push.fcmToken'],
  ])('stores %j under %j', async (key, stored) => {
    expect(cleanKey(key)).toBe(stored);
    await setItemAsync(key, 1);
    expect(localStorage.getItem(stored)).toBe('1');
    expect(await getItemAsync(key)).toBe(1);
    await deleteItemAsync(key);
    expect(localStorage.getItem(stored)).toBeNull();
  });

  it('reads a missing key as null and a text that is not JSON as false', async () => {
    localStorage.setItem('user', '{broken');
    expect(await getItemAsync('absent')).toBeNull();
    expect(await getItemAsync('user')).toBe(false);
  });

  it('keeps text that is already JSON as a JSON string holding it', async () => {
    const user = JSON.stringify({ id: 7, email: 'a@b' });
    await setItemAsync('user', user);
    expect(localStorage.getItem('user')).toBe(JSON.stringify(user));
    expect(await getItemAsync('user')).toBe(user);
  });

  it('logs and drops a failed write', async () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(setItemAsync('speedtest_scores', [1, 2])).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('setItemAsync error:', expect.any(Error));
  });
});

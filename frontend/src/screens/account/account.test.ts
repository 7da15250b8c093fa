import { describe, expect, it, vi } from 'vitest';

describe('account texts', () => {
  it('a 60-character name is shown on lines of 25, 25 and 10, the first two ending with "-"', async () => {
    const { breakUserName } = await import('./accountFormat');
    const name = 'a'.repeat(25) + 'b'.repeat(25) + 'c'.repeat(10);
    expect(breakUserName(name).split('\n')).toEqual([`${'a'.repeat(25)}-`, `${'b'.repeat(25)}-`, 'c'.repeat(10)]);
    expect(breakUserName('x'.repeat(25))).toBe('x'.repeat(25));
  });

  it.each([
    [{ name: 'PC', type: 'undefined', os: 'windows' }, 'microsoft-windows', '  PC @ Unknown "windows"'],
    [{ name: 'Laptop', type: 'Laptop', os: 'linux' }, 'linux', '  Laptop'],
    [{ name: 'Pixel', type: 'phone', os: 'Android' }, 'android', '  Pixel @ phone'],
    [{ name: 'Living room TV', type: 'tv', os: 'android' }, 'television', '  Living room TV @ tv'],
    [{ name: 'Android SDK built for x86', type: 'phone', os: 'android' }, 'dev-to', '  Android SDK built for x86 @ phone'],
    [{ name: 'iPhone Simulator', type: 'phone', os: 'ios' }, 'dev-to', '  iPhone Simulator @ phone'],
    [{ name: 'Box', type: 'Box', os: 'beos' }, 'progress-question', '  Box'],
  ])('%o: %s', async (device, icon, text) => {
    const { deviceIcon, deviceText } = await import('./accountFormat');
    expect(deviceIcon(device)).toBe(icon);
    expect(deviceText(device, (key) => key)).toBe(text);
  });
});

describe('verification count-down', () => {
  it('refuses a resend until 0; then clears, restarts at 60 and asks for a code', async () => {
    vi.useFakeTimers();
    const { createOtpCountdown } = await import('./otpCountdown');
    const ticks: number[] = [];
    const countdown = createOtpCountdown((remaining) => ticks.push(remaining));
    const request = vi.fn();
    vi.advanceTimersByTime(59_000);
    expect(countdown.resend(request)).toBe(false);
    expect(request).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    expect(ticks.at(-1)).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(ticks.at(-1)).toBe(0);
    expect(countdown.resend(request)).toBe(true);
    expect(request).toHaveBeenCalledTimes(1);
    expect(countdown.remaining()).toBe(60);
    countdown.stop();
  });
});

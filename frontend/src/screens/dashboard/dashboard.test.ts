import { describe, expect, it, vi } from 'vitest';

import { settle } from '../../testing/fakeHost';
import { pulseAt } from './pulse';

describe('dashboard figures', () => {
  it.each([
    [59, '00:00:59'],
    [61, '00:01:01'],
    [2 * 86400 + 3 * 3600, '2d 03:00:00'],
    [90061, '1d 01:01:01'],
  ])('FormatTimeShort(%i) is %s', async (seconds, text) => {
    const { FormatTimeShort } = await import('./format');
    expect(FormatTimeShort(seconds)).toBe(text);
  });

  it('the elapsed time counts from the connection start only while connected', async () => {
    const { elapsedText } = await import('./format');
    const now = 1_000_000_000;
    expect(elapsedText('connected', now - 59_400, now, 'Not Connected')).toBe('00:00:59');
    expect(elapsedText('connecting', now - 59_400, now, 'Not Connected')).toBe('Not Connected');
  });

  it.each([
    [0, ['0.00', 'Byte']],
    [1536, ['1.50', 'KB']],
    [5 * 1024 ** 3, ['5.00', 'GB']],
  ])('formatBytes(%i)', async (bytes, expected) => {
    const { formatBytes } = await import('./format');
    expect(formatBytes(bytes)).toEqual(expected);
  });

  it.each([
    [700, false, 145],
    [400, false, 100],
    [1000, true, 100],
  ])('a window %i px high (TV %s) gives a %i px button', async (height, tv, size) => {
    const { getButtonSize } = await import('./format');
    expect(getButtonSize({ height }, tv)).toBe(size);
  });
});

describe('"Backend not connected" line', () => {
  it('shows after 5 s of the error state, not at 4.9 s, and goes at once when the state changes', async () => {
    vi.useFakeTimers();
    const { buttonState, watchErrorLine } = await import('./buttonState');
    const shown: boolean[] = [];
    const show = (visible: boolean) => shown.push(visible);
    const cancel = watchErrorLine(buttonState(false, 'connected'), show);
    vi.advanceTimersByTime(4900);
    expect(shown).toEqual([false]);
    vi.advanceTimersByTime(100);
    expect(shown).toEqual([false, true]);
    cancel();
    watchErrorLine(buttonState(true, ''), show);
    expect(shown).toEqual([false, true, false]);
    expect(buttonState(true, '')).toBe('disconnected');
  });
});

describe('connect button presses', () => {
  function actions(overrides: Record<string, unknown> = {}) {
    return {
      backendConnected: true,
      isConnecting: () => false,
      CONNECTION_STATE: 'disconnected',
      connectionMode: 'openvpn',
      randomServer: vi.fn(async () => ({ city: 'berlin' }) as never),
      disconnect: vi.fn(async () => {}),
      _: (key: string) => key,
      ...overrides,
    };
  }

  it('with the daemon link down only says so', async () => {
    const alerts: string[] = [];
    vi.stubGlobal('alert', (text: string) => alerts.push(text));
    const { pressConnectButton } = await import('./pressConnect');
    const a = actions({ backendConnected: false });
    await pressConnectButton(a);
    expect(alerts).toEqual(['Backend is not connected']);
    expect(a.randomServer).not.toHaveBeenCalled();
  });

  it('disconnected: connects to a random server; with none the wish to stay disconnected is recorded', async () => {
    const { pressConnectButton } = await import('./pressConnect');
    const found = actions();
    await pressConnectButton(found);
    expect(found.randomServer).toHaveBeenCalledWith(true);
    expect(found.disconnect).not.toHaveBeenCalled();
    const none = actions({ randomServer: vi.fn(async () => false) });
    await pressConnectButton(none);
    expect(none.disconnect).toHaveBeenCalledWith(true);
  });

  it('connecting: asks, and "No" leaves the attempt running', async () => {
    vi.useFakeTimers();
    const questions: string[] = [];
    vi.stubGlobal('confirm', (text: string) => (questions.push(text), false));
    const { pressConnectButton } = await import('./pressConnect');
    const a = actions({ isConnecting: () => true, CONNECTION_STATE: 'connecting' });
    const pressed = pressConnectButton(a);
    await vi.advanceTimersByTimeAsync(100);
    await pressed;
    expect(questions).toEqual(['Permission needed\n\ndo you want to disconnect your current OpenVPN connection?']);
    expect(a.disconnect).not.toHaveBeenCalled();
    expect(a.randomServer).not.toHaveBeenCalled();
  });
});

describe('connected server card', () => {
  it('an unknown region id shows its country and city and is looked up five times at 700 ms', async () => {
    vi.useFakeTimers();
    const { followConnectedServer } = await import('./serverCardInfo');
    const lookup = vi.fn(async () => null);
    const shown: unknown[] = [];
    followConnectedServer('de:berlin', lookup, (code) => ({ DE: 'Germany' })[code], (info) => shown.push(info));
    await settle();
    expect(shown.at(-1)).toEqual({ flag: 'DE', country: 'Germany', city: 'berlin', address: '' });
    await vi.advanceTimersByTimeAsync(10 * 700);
    expect(lookup).toHaveBeenCalledTimes(5);
  });

  it('a known id shows the entry; a change cancels pending retries', async () => {
    vi.useFakeTimers();
    const { followConnectedServer, LOADING_CARD } = await import('./serverCardInfo');
    const shown: unknown[] = [];
    const known = { 'country-iso-code': 'FR', 'name-pretty': 'France', city: 'Paris', ip: '10.0.0.9' };
    followConnectedServer('fr_1', async () => known, () => undefined, (info) => shown.push(info));
    await settle();
    expect(shown).toEqual([LOADING_CARD, { flag: 'FR', country: 'France', city: 'Paris', address: '10.0.0.9' }]);
    const named: { country: string }[] = [];
    followConnectedServer('fr_1', async () => ({ ...known, 'country-iso-code': 'fr' }), (code) => ({ FR: 'Frankreich' })[code], (info) => named.push(info));
    await settle();
    expect(named.at(-1)?.country).toBe('Frankreich');
    const lookup = vi.fn(async () => null);
    const cancel = followConnectedServer('it:rome', lookup, () => 'Italy', () => {});
    await settle();
    cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(lookup).toHaveBeenCalledTimes(1);
  });
});

describe('status words', () => {
  it('ten idle pairs and eight connecting lines, every text translated in each table', async () => {
    const { IDLE_PAIRS, CONNECTING_LINES, CONNECTING_LABEL } = await import('./statusTexts');
    const { readdirSync, readFileSync } = await import('node:fs');
    const keys = [...IDLE_PAIRS.flat(), ...CONNECTING_LINES, CONNECTING_LABEL];
    expect([IDLE_PAIRS.length, CONNECTING_LINES.length, new Set(keys).size]).toEqual([10, 8, 29]);
    const folder = new URL('../../../i18n/messages/', import.meta.url);
    const tables = readdirSync(folder);
    expect(tables).toHaveLength(12);
    for (const table of tables) {
      const messages = JSON.parse(readFileSync(new URL(table, folder), 'utf8'));
      expect(keys.filter((key) => !messages[key]), table).toEqual([]);
    }
  });

  it('the block shows the idle pair, the connecting line or the elapsed time', async () => {
    const { statusWords } = await import('./statusTexts');
    const idle = ['Unprotected', 'idle text'] as const;
    expect(statusWords('disconnected', idle, 'line', '00:00:01')).toEqual({ label: 'Unprotected', text: 'idle text' });
    expect(statusWords('connecting', idle, 'line', '00:00:01')).toEqual({ label: 'Morvel on the move', text: 'line' });
    expect(statusWords('connected', idle, 'line', '00:00:01')).toEqual({ label: 'Connecting Time', text: '00:00:01' });
  });
});

describe('connect button pulse', () => {
  it.each([
    [0, 1, 0],
    [600, 1.1, 0.45],
    [1200, 1.2, 0.9],
    [1800, 1.1, 0.6],
    [2400, 1, 0],
  ])('at %s ms the halo has scale %s and opacity %s', (time, scale, opacity) => {
    const pose = pulseAt(time);
    expect(pose.scale).toBeCloseTo(scale);
    expect(pose.opacity).toBeCloseTo(opacity);
  });
});

import { describe, expect, it, vi } from 'vitest';

import { FakeHost } from '../../testing/fakeHost';

const entry = (name: string, extra: Record<string, unknown> = {}) => ({
  'name-pretty': name,
  'country-iso-code': name.slice(0, 2).toUpperCase(),
  city: name.toLowerCase(),
  ...extra,
});

describe('server groups', () => {
  it('category grouping: an entry in two categories is in both, "general" last, "-1" first', async () => {
    const { groupServers, orderGroups, groupTitle } = await import('./serverGroups');
    const groups = orderGroups(
      groupServers(
        [
          entry('Zurich', { category: ['gaming'] }),
          entry('Amsterdam', { category: ['streaming'] }),
          entry('Berlin', { category: ['gaming', 'streaming'] }),
          entry('Oslo', { category: ['general'] }),
          entry('Paris'),
          entry('Madrid', { category: ['alpha'] }),
        ],
        'category',
      ),
    );
    expect(Object.keys(groups)).toEqual(['-1', 'alpha', 'gaming', 'streaming', 'general']);
    expect(groups.gaming.map((item) => item['name-pretty'])).toEqual(['Berlin', 'Zurich']);
    expect(groups.streaming.map((item) => item['name-pretty'])).toEqual(['Amsterdam', 'Berlin']);
    expect(groups.gaming[0].id).toBe('BE:berlin');
    expect([groupTitle('-1'), groupTitle('alpha'), groupTitle('gaming')]).toEqual([null, 'alpha', 'Gaming Servers']);
  });

  it('smart grouping (also for an unknown grouping) puts Smart before Standard and sorts by character code', async () => {
    const { groupServers, orderGroups } = await import('./serverGroups');
    const entries = [entry('berlin'), entry('Zurich', { smart: 1 }), entry('Athens')];
    for (const grouping of ['smart', 'other']) {
      const groups = orderGroups(groupServers(entries, grouping));
      expect(Object.keys(groups)).toEqual(['Smart', 'Standard']);
      expect(groups.Standard.map((item) => item['name-pretty'])).toEqual(['Athens', 'berlin']);
    }
  });

  it('the flat list gives single-location cards their region id; multi-location cards none', async () => {
    const { flatServerList } = await import('./serverGroups');
    const single = entry('Germany', { 'country-iso-code': 'DE', city: 'Berlin', locations: [{ 'country-iso-code': 'DE', city: 'Berlin Mitte' }] });
    const multi = entry('France', { 'country-iso-code': 'FR', city: 'Paris', locations: [{ 'country-iso-code': 'FR', city: 'Paris' }, { 'country-iso-code': 'FR', city: 'Lyon' }] });
    expect(flatServerList([single, multi]).map((item) => item.id)).toEqual(['DE:berlin', 'DE:berlin_mitte', undefined, 'FR:paris', 'FR:lyon']);
  });
});

describe('ping', () => {
  it.each([
    [300, '#4CAF50'],
    [301, '#FFC107'],
    [800, '#FFC107'],
    [801, '#F44336'],
  ])('%i ms is %s', async (ms, colour) => {
    const { pingDisplay } = await import('./ping');
    expect(pingDisplay(ms)).toEqual({ text: `${ms} ms`, color: colour });
  });

  it('adds the distance at 244 km per ms, which can change the colour', async () => {
    const { pingDisplay } = await import('./ping');
    expect(pingDisplay(290, 2500)).toEqual({ text: '300 ms', color: '#4CAF50' });
    expect(pingDisplay(295, 2500)).toEqual({ text: '305 ms', color: '#FFC107' });
  });

  it.each([
    [2400, true, 200],
    [1800, true, 900],
    [2400, false, 1200],
  ])('%i ms to the headers (Windows %s) shows %i', async (elapsed, windows, shown) => {
    const { pingFromElapsed } = await import('./ping');
    expect(pingFromElapsed(elapsed, windows)).toBe(shown);
  });

  it('sends a HEAD to the relay of the subdomain; a network error fails the measurement', async () => {
    const { measurePing } = await import('./ping');
    const fetcher = vi.fn(async () => new Response(null));
    await expect(measurePing('de1', fetcher as unknown as typeof fetch)).resolves.toBeGreaterThanOrEqual(0);
    expect(fetcher).toHaveBeenCalledWith('https://de1.relay.halvane.app/speedtest/ping.txt', { method: 'HEAD' });
    const failing = vi.fn(async () => {
      throw new TypeError('offline');
    });
    await expect(measurePing('de1', failing as unknown as typeof fetch)).rejects.toThrow('Ping failed for de1');
  });
});

describe('pressing a server', () => {
  const berlin = { id: 'DE:berlin', 'country-iso-code': 'DE', city: 'berlin' };
  const paris = { id: 'FR:paris', 'country-iso-code': 'FR', city: 'paris' };

  async function press(id: string, connectedTo: string, answers: boolean[], setServer: [boolean, string] = [true, '']) {
    const { pressServer } = await import('./pressServer');
    const questions: string[] = [];
    const alerts: string[] = [];
    vi.stubGlobal('confirm', (text: string) => (questions.push(text), answers.shift() ?? false));
    vi.stubGlobal('alert', (text: string) => alerts.push(text));
    const context = {
      connectedTo,
      connectionMode: 'wireguard',
      serverList: [berlin, paris],
      disconnect: vi.fn(async () => {}),
      setServer: vi.fn(async () => setServer),
      _: (key: string) => key,
    };
    await pressServer(id, context);
    return { context, questions, alerts };
  }

  const question = 'Permission needed\n\ndo you want to disconnect your current WireGuard connection?';

  it('the connected server only asks whether to disconnect', async () => {
    const yes = await press('DE:berlin', 'DE:berlin', [true]);
    expect(yes.questions).toEqual([question]);
    expect(yes.context.disconnect).toHaveBeenCalledWith(true);
    expect(yes.context.setServer).not.toHaveBeenCalled();
    const no = await press('DE:berlin', 'DE:berlin', [false]);
    expect(no.context.disconnect).not.toHaveBeenCalled();
  });

  it('another server while connected asks first; "No" keeps the connection', async () => {
    const no = await press('FR:paris', 'DE:berlin', [false]);
    expect(no.questions).toEqual([question]);
    expect(no.context.setServer).not.toHaveBeenCalled();
    const yes = await press('FR:paris', 'DE:berlin', [true]);
    expect(yes.context.setServer).toHaveBeenCalledWith(paris, true);
  });

  it('while disconnected it connects at once; a refusal shows its reason', async () => {
    const { questions, context, alerts } = await press('FR:paris', '', [], [false, 'no user data']);
    expect(questions).toEqual([]);
    expect(context.setServer).toHaveBeenCalledWith(paris, true);
    expect(alerts).toEqual(['no user data']);
  });

  it('an id the list does not know disconnects and reports an internal error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { context, alerts } = await press('IT:rome', '', []);
    expect(context.disconnect).toHaveBeenCalledWith(false);
    expect(alerts).toEqual(['An internal error occurred']);
  });
});

describe('loading the list', () => {
  it('leaves out ignored servers and groups with the store grouping', async () => {
    new FakeHost().reply('get_settings', null).install();
    const api = await import('../../api/BackendStateStore');
    const { serverService } = await import('../../vpn/serverService');
    const { serverStore } = await import('../../stores');
    const { loadServers } = await import('./loadServers');
    vi.spyOn(api.BackendStateStore, 'getServers').mockResolvedValue([
      entry('Berlin', { ip: '10.0.0.1', category: ['gaming'] }),
      entry('Paris', { ip: '10.0.0.2', category: ['gaming'] }),
    ]);
    serverService.addIgnoredServer('10.0.0.2');
    serverStore.getState().setGroupBy('category');
    await loadServers();
    const state = serverStore.getState();
    expect(Object.keys(state.servers)).toEqual(['gaming']);
    expect((state.servers.gaming as { id: string }[]).map((item) => item.id)).toEqual(['BE:berlin']);
    expect(state.serverList).toHaveLength(1);
  });
});

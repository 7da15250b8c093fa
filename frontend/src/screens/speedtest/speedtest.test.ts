import { describe, expect, it, vi } from 'vitest';

import { settle } from '../../testing/fakeHost';
import type { Score } from './scores';

describe('ping median', () => {
  it.each([
    [[40, 10, 30, 20], 30],
    [[40, -1, 10, 30], 30],
    [[-1, -1], -1],
    [[], -1],
  ])('%o gives %i', async (values, median) => {
    const { medianPing } = await import('./runners');
    expect(medianPing(values)).toBe(median);
  });
});

describe('leaderboard', () => {
  const score = (download: number): Score => ({ id: `score_${download}`, date: '2026-01-02T03:04:05Z', protocol: 'WireGuard', ip: '', download, upload: 1, ping: 10 });

  it('keeps the ten best downloads: a lower eleventh changes nothing, a higher one drops the lowest', async () => {
    const { loadScores, saveScore } = await import('./scores');
    expect(await loadScores()).toEqual([]);
    for (let i = 1; i <= 10; i++) await saveScore(score(i * 10));
    const before = await loadScores();
    expect(await saveScore(score(5))).toEqual(before);
    const after = await saveScore(score(1000));
    expect(after.map((item) => item.download)).toEqual([1000, 100, 90, 80, 70, 60, 50, 40, 30, 20]);
    expect(await loadScores()).toEqual(after);
  });

  it('a stored value that is not a list reads as empty', async () => {
    localStorage.setItem('speedtest_scores', '{"a":1}');
    const { loadScores } = await import('./scores');
    expect(await loadScores()).toEqual([]);
  });
});

describe('a run on the screen', () => {
  async function setup(overrides: Record<string, unknown> = {}) {
    const { createSpeedTestRun } = await import('./speedTestRun');
    const { saveScore } = await import('./scores');
    let release: (() => void) | null = null;
    const deps = {
      getSpeedtestServer: vi.fn(async () => 'de1'),
      runDownloadTest: vi.fn(async (_s: string, progress: (speed: number) => void, control: { waitWhilePaused(): Promise<void> }) => {
        progress(42);
        await new Promise<void>((resolve) => (release = resolve));
        await control.waitWhilePaused();
        return 80;
      }),
      runUploadTest: vi.fn(async () => 20),
      runPing: vi.fn(async () => 15),
      storeSpeedtestResult: vi.fn(async () => {}),
      ipinfo: vi.fn(async () => ({ ip: '203.0.113.7' })),
      protocolMode: () => 'wireguard' as const,
      saveScore: vi.fn(saveScore),
      sleep: async () => {},
      ...overrides,
    };
    const run = createSpeedTestRun(deps);
    return { run, deps, release: () => release?.() };
  }

  it('runs download, upload and ping, reports and keeps the score', async () => {
    const { run, deps, release } = await setup();
    const going = run.press();
    await settle();
    expect(run.store.getState()).toMatchObject({ phase: 'download', speed: 42, running: true });
    release();
    await going;
    expect(run.store.getState()).toMatchObject({ phase: 'done', running: false, download: 80, upload: 20, ping: 15, speed: 0 });
    expect(deps.storeSpeedtestResult).toHaveBeenCalledWith('de1', 15, 80, 20);
    expect(run.store.getState().scores[0]).toMatchObject({ protocol: 'WireGuard', ip: '203.0.113.7', download: 80, upload: 20, ping: 15 });
    run.fadeEnded();
    expect(run.store.getState().phase).toBe('idle');
  });

  it('pause holds the download; the next press stops, clears and drops the late result', async () => {
    const { run, deps, release } = await setup();
    const going = run.press();
    await settle();
    await run.press();
    expect(run.store.getState()).toMatchObject({ paused: true, running: true, phase: 'download', speed: 42 });
    release();
    await settle();
    expect(deps.runUploadTest).not.toHaveBeenCalled();
    await run.press();
    await going;
    expect(run.store.getState()).toMatchObject({ phase: 'idle', running: false, paused: false, download: null, upload: null, ping: null, speed: 0 });
    expect(deps.runUploadTest).not.toHaveBeenCalled();
    expect(deps.saveScore).not.toHaveBeenCalled();
  });

  it('a failed ping shows "--", is reported as -1 and stored as 0', async () => {
    const { run, deps, release } = await setup({ runPing: vi.fn(async () => -1) });
    const going = run.press();
    await settle();
    release();
    await going;
    expect(run.store.getState().ping).toBeNull();
    expect(deps.storeSpeedtestResult).toHaveBeenCalledWith('de1', -1, 80, 20);
    expect(run.store.getState().scores[0].ping).toBe(0);
  });

  // Leaving the screen once dropped the results of the run that had ended.
  it('leaving keeps the finished results for the next visit, and stops a run going', async () => {
    const { run, deps, release } = await setup();
    const first = run.press();
    await settle();
    release();
    await first;
    run.leave();
    expect(run.store.getState()).toMatchObject({ phase: 'idle', running: false, download: 80, upload: 20, ping: 15 });
    const second = run.press();
    await settle();
    run.leave();
    release();
    await second;
    expect(run.store.getState()).toMatchObject({ phase: 'idle', running: false, download: null, upload: null, ping: null, speed: 0 });
    expect(deps.saveScore).toHaveBeenCalledTimes(1);
  });

  it('the screen takes up the same run each time it is shown', async () => {
    const { speedTestSession } = await import('./speedTestSession');
    expect(speedTestSession()).toBe(speedTestSession());
  });

  it('without a relay the run does not start and says so', async () => {
    const { run, deps } = await setup({ getSpeedtestServer: vi.fn(async () => null) });
    await run.press();
    expect(run.store.getState()).toMatchObject({ noServer: true, running: false, phase: 'idle' });
    expect(deps.runDownloadTest).not.toHaveBeenCalled();
  });

  it('a failing IP look-up leaves the ip empty', async () => {
    const { run, release } = await setup({ ipinfo: vi.fn(async () => Promise.reject(new Error('down'))) });
    const going = run.press();
    await settle();
    release();
    await going;
    expect(run.store.getState().scores[0].ip).toBe('');
  });
});

// One speed-test run as the screen drives it: download, upload and ping against the relay the
// backend names, the result reported and kept on the leaderboard; pause, then stop, from the
// same button.
import { createStore } from 'zustand/vanilla';

import type { Score } from './scores';
import { createTestControl, type TestControl } from './runners';

export type Phase = 'idle' | 'download' | 'upload' | 'ping' | 'done';

export interface RunState {
  phase: Phase;
  running: boolean;
  paused: boolean;
  speed: number;
  download: number | null;
  upload: number | null;
  ping: number | null;
  scores: Score[];
  // Set when no relay could be named; the run does not start.
  noServer: boolean;
}

export interface RunDependencies {
  getSpeedtestServer(): Promise<string | null>;
  runDownloadTest(subdomain: string, onProgress: (speed: number) => void, control: TestControl): Promise<number>;
  runUploadTest(subdomain: string, onProgress: (speed: number) => void, control: TestControl): Promise<number>;
  runPing(subdomain: string): Promise<number>;
  storeSpeedtestResult(subdomain: string, ping: number, download: number, upload: number): Promise<unknown>;
  ipinfo(): Promise<unknown>;
  protocolMode(): 'wireguard' | 'openvpn';
  saveScore(record: Score): Promise<Score[]>;
  sleep(ms: number): Promise<void>;
}

const cleared = { download: null, upload: null, ping: null, speed: 0 };

export function createSpeedTestRun(deps: RunDependencies) {
  const store = createStore<RunState>()(() => ({
    phase: 'idle',
    running: false,
    paused: false,
    ...cleared,
    scores: [],
    noServer: false,
  }));
  const set = (partial: Partial<RunState>) => store.setState(partial);
  let control = createTestControl();

  const live = (phase: Phase, run: TestControl) => (speed: number) => {
    if (store.getState().phase === phase && !run.aborted) set({ speed });
  };

  async function run(): Promise<void> {
    const run = (control = createTestControl());
    set({ running: true, paused: false, noServer: false, ...cleared });
    const subdomain = await deps.getSpeedtestServer().catch(() => null);
    if (run.aborted) return;
    if (!subdomain) {
      set({ running: false, noServer: true });
      return;
    }
    set({ phase: 'download' });
    const download = await deps.runDownloadTest(subdomain, live('download', run), run);
    if (run.aborted) return;
    set({ download, speed: 0 });
    await deps.sleep(500);
    if (run.aborted) return;
    set({ phase: 'upload' });
    const upload = await deps.runUploadTest(subdomain, live('upload', run), run);
    if (run.aborted) return;
    set({ upload, speed: 0, phase: 'ping' });
    const ping = await deps.runPing(subdomain);
    if (run.aborted) return;
    set({ ping: ping > 0 ? ping : null });
    await deps.sleep(500);
    await deps.storeSpeedtestResult(subdomain, ping, download, upload).catch(() => {});
    if (run.aborted) return;
    const info = (await deps.ipinfo().catch(() => null)) as { ip?: unknown } | null;
    const record: Score = {
      id: `score_${Date.now()}`,
      date: new Date().toISOString(),
      protocol: deps.protocolMode() === 'wireguard' ? 'WireGuard' : 'OpenVPN',
      ip: typeof info?.ip === 'string' ? info.ip : '',
      download,
      upload,
      ping: ping > 0 ? ping : 0,
    };
    const scores = await deps.saveScore(record).catch(() => null);
    if (run.aborted) return;
    set({ ...(scores ? { scores } : {}), speed: 0, phase: 'done', running: false });
  }

  return {
    store,
    // Play while idle or done, pause while running, stop while paused.
    press(): Promise<void> {
      const { running, paused } = store.getState();
      if (!running) return run();
      if (!paused) {
        control.paused = true;
        set({ paused: true });
        return Promise.resolve();
      }
      control.abort();
      control = createTestControl();
      set({ running: false, paused: false, phase: 'idle', ...cleared });
      return Promise.resolve();
    },
    // The "done" phase's fade has ended.
    fadeEnded(): void {
      if (store.getState().phase === 'done') set({ phase: 'idle' });
    },
    // The screen is left: a run going stops as a stop press would; finished results stay for
    // the next visit.
    leave(): void {
      const { running } = store.getState();
      control.abort();
      control = createTestControl();
      set(running ? { running: false, paused: false, phase: 'idle', ...cleared } : { phase: 'idle', speed: 0 });
    },
  };
}

export type SpeedTestRun = ReturnType<typeof createSpeedTestRun>;

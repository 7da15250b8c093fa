// One clock for the page's stepped drawings (the star fields and the connect button's pulse). A
// drawing is a function of the time that draws and says how many milliseconds later it wants to
// be called again. Calls land on a grid of TICK_MS on the page's clock, and drawings aim at
// multiples of their step on that clock (nextStep), so drawings that step together run in the
// same task and the engine paints their changes in one frame: each frame the engine sends costs
// both processes several milliseconds however little it shows. Nothing runs while the page is
// hidden; when it shows again every drawing is called at once.

export type Drawing = (now: number) => number;

export interface FrameHost {
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  hidden(): boolean;
  // Calls `changed` whenever the page is hidden or shown; gives the function that stops that.
  watchVisibility(changed: () => void): () => void;
}

export interface FrameLoop {
  // Calls `drawing` in the loop's next task (unless the page is hidden) and then whenever it
  // asks; gives the function that removes it.
  add(drawing: Drawing): () => void;
}

export const TICK_MS = 15;
// How often the page's continuous drawings (the star field, the connect button's pulse) step, all
// in the same frames: often enough that the fastest drift of a particle stays under a pixel per
// step.
export const FRAME_STEP_MS = 90;

// The first multiple of `step` on the page's clock after `now`.
export const nextStep = (now: number, step: number) => (Math.floor(now / step) + 1) * step;

// Milliseconds from `now` to the shared step after the current one; a call up to a tick early
// counts as the current step's.
export const untilNextFrameStep = (now: number) => nextStep(now + TICK_MS, FRAME_STEP_MS) - now;

export function createFrameLoop(host: FrameHost): FrameLoop {
  const due = new Map<Drawing, number>();
  let timer: unknown = null;
  let stopWatching: (() => void) | null = null;

  // The grid's point nearest to `time`, and never before the next one after `now`.
  const onGrid = (time: number, now: number) => {
    const nearest = Math.round(time / TICK_MS) * TICK_MS;
    return nearest > now ? nearest : nextStep(now, TICK_MS);
  };
  const cancel = () => {
    if (timer !== null) host.clearTimer(timer);
    timer = null;
  };
  const schedule = () => {
    cancel();
    if (due.size === 0 || host.hidden()) return;
    const next = Math.min(...due.values());
    timer = host.setTimer(run, Math.max(0, next - host.now()));
  };
  function run() {
    timer = null;
    const now = host.now();
    for (const [drawing, at] of [...due]) {
      if (at <= now + TICK_MS / 2 && due.has(drawing)) due.set(drawing, onGrid(now + Math.max(0, drawing(now)), now));
    }
    schedule();
  }
  const visibilityChanged = () => {
    if (host.hidden()) return cancel();
    const now = host.now();
    for (const drawing of due.keys()) due.set(drawing, now);
    schedule();
  };

  return {
    add(drawing) {
      if (due.size === 0) stopWatching = host.watchVisibility(visibilityChanged);
      due.set(drawing, host.now());
      schedule();
      return () => {
        if (!due.delete(drawing)) return;
        if (due.size === 0) {
          stopWatching?.();
          stopWatching = null;
        }
        schedule();
      };
    },
  };
}

const pageHost: FrameHost = {
  now: () => performance.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  hidden: () => document.visibilityState === 'hidden',
  watchVisibility(changed) {
    document.addEventListener('visibilitychange', changed);
    return () => document.removeEventListener('visibilitychange', changed);
  },
};

let pageLoop: FrameLoop | null = null;

// The page's own loop, made at its first use.
export function frameLoop(): FrameLoop {
  pageLoop ??= createFrameLoop(pageHost);
  return pageLoop;
}

// The dashboard's figures: elapsed time, byte counts and the connect button's size.

const two = (n: number) => String(n).padStart(2, '0');

// s seconds as "hh:mm:ss", with "<d>d " in front from one day on.
export function FormatTimeShort(s: number): string {
  const d = Math.floor(s / 86400);
  const h = Math.floor((s - 86400 * d) / 3600);
  const m = Math.floor((s - 86400 * d - 3600 * h) / 60);
  const sec = Math.floor(s - 86400 * d - 3600 * h - 60 * m);
  const time = `${two(h)}:${two(m)}:${two(sec)}`;
  return d > 0 ? `${d}d ${time}` : time;
}

const UNITS = ['Byte', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

export function formatBytes(n: number): [string, string] {
  if (n === 0) return ['0.00', 'Byte'];
  const k = Math.floor(Math.log(n) / Math.log(1024));
  return [(n / 1024 ** k).toFixed(2), UNITS[k]];
}

export function getButtonSize(window: { height: number }, tv = false): number {
  return tv ? 100 : Math.min(Math.ceil(window.height / 4), 145);
}

// The elapsed-time text of the status block.
export function elapsedText(state: string, connectionTime: number, now: number, notConnected: string): string {
  const elapsed = state === 'connected' ? now - connectionTime : -1;
  return elapsed === -1 ? notConnected : FormatTimeShort(Math.floor(elapsed / 1000));
}

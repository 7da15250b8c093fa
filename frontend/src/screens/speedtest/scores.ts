// The personal leaderboard: the ten runs with the best download, in local storage.
import { STORAGE_KEYS } from '../../storage/keys';
import { getItemAsync, setItemAsync } from '../../storage/localStore';

export interface Score {
  id: string;
  date: string;
  protocol: 'WireGuard' | 'OpenVPN';
  ip: string;
  download: number;
  upload: number;
  ping: number;
}

export const MAX_SCORES = 10;

export async function loadScores(): Promise<Score[]> {
  const stored = await getItemAsync<unknown>(STORAGE_KEYS.speedtestScores);
  return Array.isArray(stored) ? (stored as Score[]) : [];
}

export async function saveScore(record: Score): Promise<Score[]> {
  const scores = [...(await loadScores()), record].sort((a, b) => b.download - a.download).slice(0, MAX_SCORES);
  await setItemAsync(STORAGE_KEYS.speedtestScores, scores);
  return scores;
}

// The leaderboard's date: day.month.year in local time.
export function scoreDate(iso: string): string {
  const date = new Date(iso);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}`;
}

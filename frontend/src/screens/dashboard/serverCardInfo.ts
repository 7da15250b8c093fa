// What the connected-server card shows for a region id: the server list's entry when it knows
// the id (its country named in the page's language when the country table has it), else the country and city read from the id itself, looked up again a few times while
// the list may still be loading.
import type { ServerEntry } from '../../vpn/serverService';

export interface CardInfo {
  flag: string;
  country: string;
  city: string;
  address: string;
}

export const LOADING_CARD: CardInfo = { flag: 'default_flag', country: 'Loading...', city: 'Loading...', address: '' };
export const CARD_RETRIES = 4;
export const CARD_RETRY_MS = 700;

function fromId(id: string, previous: CardInfo, countryName: (code: string) => string | undefined): CardInfo {
  const colon = id.indexOf(':');
  if (colon < 1) return previous;
  const code = id.slice(0, colon).toUpperCase();
  const city = id.slice(colon + 1);
  const country = countryName(code) ?? '';
  return { flag: code || previous.flag, country: country || previous.country, city: city || previous.city, address: previous.address };
}

// Follows `connectedTo`: `show` gets each new state of the card. Answers the cancel function.
export function followConnectedServer(
  connectedTo: string,
  lookup: (id: string) => Promise<ServerEntry | null>,
  countryName: (code: string) => string | undefined,
  show: (info: CardInfo) => void,
): () => void {
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let info = LOADING_CARD;
  show(info);
  if (connectedTo === '') return () => {};
  const attempt = async (retries: number) => {
    const entry = await lookup(connectedTo).catch(() => null);
    if (cancelled) return;
    if (entry) {
      const code = String(entry['country-iso-code'] ?? '');
      show({
        flag: code,
        // The country in the page's language, as the server list names it.
        country: countryName(code.toUpperCase()) ?? String(entry['name-pretty'] ?? ''),
        city: String(entry.city ?? ''),
        address: String(entry.ip ?? ''),
      });
      return;
    }
    info = fromId(connectedTo, info, countryName);
    show(info);
    if (retries < CARD_RETRIES) timer = setTimeout(() => void attempt(retries + 1), CARD_RETRY_MS);
  };
  void attempt(0);
  return () => {
    cancelled = true;
    if (timer) clearTimeout(timer);
  };
}

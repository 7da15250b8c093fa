// The status block's words: the mascot Morvel's idle pairs and connecting lines (translation
// keys), and which one is shown.

export const IDLE_PAIRS: readonly (readonly [label: string, text: string])[] = [
  ['Unprotected', 'Morvel is curled up by the door, waiting for your signal.'],
  ['Tunnel closed', 'Morvel has the invisibility cloak folded and ready.'],
  ['Tunnel idle', 'Morvel is polishing the tunnel walls until you need them.'],
  ['Exposed', 'Morvel peeks out of the burrow: you are still in plain sight.'],
  ['VPN off', 'Morvel is napping with one eye open.'],
  ['Out in the open', 'Morvel thinks you look a little too visible today.'],
  ['Unshielded', 'Morvel is holding up the shield, but you are not behind it yet.'],
  ['Standing by', 'Morvel has the map ready. Pick a place to hide.'],
  ['Visible', 'Morvel taps a paw: shall we vanish?'],
  ['Waiting', 'Morvel is digging spare tunnels while you decide.'],
];

export const CONNECTING_LINES: readonly string[] = [
  'Morvel is digging you a secret tunnel...',
  'Morvel is sweeping away your footprints...',
  'Morvel is pulling the curtains shut...',
  'Morvel is leading you down the burrow...',
  'Morvel is blending you into the crowd...',
  'Morvel is switching off the porch light...',
  'Morvel is hiding you behind the big rock...',
  'Morvel is tiptoeing you past the watchers...',
];

export const CONNECTING_LABEL = 'Morvel on the move';
export const CONNECTED_LABEL = 'Connecting Time';

export const pickOne = <T,>(pool: readonly T[], random: () => number = Math.random): T => pool[Math.floor(random() * pool.length)];

// Label and text of the block for a state, given the chosen idle pair and connecting line.
export function statusWords(
  state: string,
  idle: readonly [string, string],
  connectingLine: string,
  elapsed: string,
): { label: string; text: string } {
  if (state === 'connected') return { label: CONNECTED_LABEL, text: elapsed };
  if (state === 'connecting') return { label: CONNECTING_LABEL, text: connectingLine };
  return { label: idle[0], text: idle[1] };
}

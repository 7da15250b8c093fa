// Filling texts: the default replacements written into a loaded table ({{NAME}} and [[NAME]]),
// and the per-call values of a lookup ({name}, %s, %d, %i, %f, %%).

export type Replacements = Record<string, unknown> | unknown[];

// Writes each default replacement, in the order registered, into every value that holds a
// double-brace or double-bracket marker. Other values stay as they are.
export function applyDefaultReplacements(table: Record<string, string>, defaults: Map<string, string>): void {
  for (const [key, value] of Object.entries(table)) {
    if (typeof value !== 'string' || (!value.includes('{{') && !value.includes('[['))) continue;
    let text = value;
    for (const [name, replacement] of defaults) {
      text = text.split(`{{${name}}}`).join(replacement).split(`[[${name}]]`).join(replacement);
    }
    table[key] = text;
  }
}

// A value as a number, 0 when it is not one.
function numberOf(value: unknown): number {
  const number = typeof value === 'number' ? value : Number(String(value).trim() || Number.NaN);
  return Number.isFinite(number) ? number : 0;
}

// Fills a text: named values between single braces first, then the markers from left to right,
// each taking the next value in order; markers left when the values run out stay.
export function formatMessage(text: string, replacements?: Replacements): string {
  if (replacements === undefined || replacements === null) return text.replace(/%%/g, '%');
  const named: [string, unknown][] = Array.isArray(replacements)
    ? replacements.map((value, index) => [String(index), value])
    : Object.entries(replacements);
  let result = text;
  for (const [name, value] of named) result = result.split(`{${name}}`).join(String(value));
  const values = named.map(([, value]) => value);
  let next = 0;
  return result.replace(/%[sdif%]/g, (marker) => {
    if (marker === '%%') return '%';
    if (next >= values.length) return marker;
    const value = values[next++];
    if (marker === '%d' || marker === '%i') return String(Math.trunc(numberOf(value)));
    if (marker === '%f') return String(numberOf(value));
    return String(value);
  });
}

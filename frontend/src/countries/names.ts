// English display names of countries by their two-letter ISO code.

const display = new Intl.DisplayNames(['en'], { type: 'region', fallback: 'none' });

// "ZZ" is a valid code whose name says that the region is unknown.
const UNKNOWN = display.of('ZZ');

export function getCountryName(code: string): string | undefined {
  const upper = code.toUpperCase();
  if (!/^[A-Z]{2}$/.test(upper)) return undefined;
  const name = display.of(upper);
  return name && name !== upper && name !== UNKNOWN ? name : undefined;
}

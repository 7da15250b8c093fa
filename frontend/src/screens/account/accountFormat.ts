// My Account's texts: long user names broken into lines, and one line per linked device.
import type { IconName } from '../../theme/iconNames';

export interface Device {
  id?: unknown;
  os?: unknown;
  name?: unknown;
  type?: unknown;
}

// Pieces of 25 characters, each but the last followed by "-" and a line break.
export function breakUserName(name: string): string {
  if (name.length <= 25) return name;
  const pieces: string[] = [];
  for (let i = 0; i < name.length; i += 25) pieces.push(name.slice(i, i + 25));
  return pieces.join('-\n');
}

const OS_ICONS: Record<string, IconName> = {
  ios: 'apple-ios',
  android: 'android',
  macos: 'apple',
  windows: 'microsoft-windows',
  linux: 'linux',
};

export function deviceIcon(device: Device): IconName {
  const os = String(device.os ?? '').toLowerCase();
  const icon = OS_ICONS[os];
  if (!icon) return 'progress-question';
  const name = String(device.name ?? '');
  if (/android sdk|simulator/i.test(name)) return 'dev-to';
  if (os === 'android' && name.includes('TV')) return 'television';
  return icon;
}

export function deviceText(device: Device, _: (key: string) => string): string {
  const name = String(device.name ?? '');
  const type = String(device.type ?? '');
  const owner = type !== name ? `${name} @ ` : '';
  const kind = type === 'undefined' ? `${_('Unknown')} "${String(device.os ?? '')}"` : type;
  return `  ${owner}${kind}`;
}

// The Settings screen's row and section icons and their colours, which follow the theme.
import type { IconName } from './iconNames';
import { theme, themedStyles } from './theme';

export const settingIcons: Record<string, IconName> = {
  lang: 'translate',
  appearance: 'theme-light-dark',
  traymode: 'dock-window',
  autostart: 'power',
  connect_appstart: 'connection',
  vpn_protocol: 'shield-lock-outline',
  use_halvane_dns: 'dns-outline',
  expert: 'alert-outline',
  killswitch: 'shield-alert-outline',
  allow_lan: 'lan',
  show_notifications: 'bell-outline',
  anon_statistics: 'chart-bar',
  anon_ping: 'chart-timeline-variant',
  update_channel: 'update',
};

export const settingIconColors = themedStyles((): Record<string, string> => {
  const c = theme.colors;
  return {
    lang: c.accentBlue,
    appearance: c.accentPurple,
    traymode: c.accentBlue,
    autostart: c.accentRed,
    connect_appstart: c.accentGreen,
    vpn_protocol: '#8c5cf5',
    use_halvane_dns: c.accentGreen,
    expert: c.warning,
    killswitch: c.accentRed,
    allow_lan: c.accentBlue,
    show_notifications: c.accentYellow,
    anon_statistics: '#4db8b8',
    anon_ping: '#e85d9a',
    update_channel: '#4db8b8',
  };
});

export const sectionIconColors = themedStyles((): Record<string, string> => {
  const c = theme.colors;
  return {
    translate: c.accentBlue,
    monitor: '#4db8b8',
    'theme-light-dark': c.accentPurple,
    'shield-lock-outline': '#8c5cf5',
    connection: c.accentGreen,
    'shield-account-outline': '#e85d9a',
    update: '#4db8b8',
  };
});

// A key without its own icon gets the cog in the accent colour.
export function settingIcon(key: string): { name: IconName; color: string } {
  return { name: settingIcons[key] ?? 'cog-outline', color: settingIconColors[key] ?? theme.colors.accent };
}

// The settings the front end is built with. A module "build.local.ts" beside this one, when it
// exists at build time, is merged over them (for a developer's own hosts), and over that the JSON
// file that HALVANE_BUILD_OVERRIDES names at build time (the test build's stand-in hosts).

import buildOverrides from 'virtual:build-overrides';

export interface UpdateChannel {
  label: string;
  description: string;
}

export interface BuildConfig {
  _APP_ID: string;
  _BACKEND_URL: string;
  _FRONTEND_URL: string;
  _IP_ENDPOINT: string;
  _PING_URL: string;
  _RELAY_URL: string;
  _TLD_: string;
  _EPHEMERAL_EMAIL_TLD: string;
  _SUPPORT_EMAIL_: string;
  _LANGUAGE_MAP_: Record<string, string>;
  _DEFAULT_LANGUAGE_: string;
  _SCRIPT_NAME_: string;
  _UPDATE_: { ENDPOINT: string; CHANNELS: Record<'PRODUCTION' | 'BETA' | 'NIGHTLY', UpdateChannel> };
  VALID_SCREENS: string[];
}

const APP_ID = 'k3mq7tw2pxr9dn4hvc6yl8gzsa';
const FRONTEND_URL = 'https://halvane.app';

const defaults: BuildConfig = {
  _APP_ID: APP_ID,
  _BACKEND_URL: 'https://api.halvane.app',
  _FRONTEND_URL: FRONTEND_URL,
  _IP_ENDPOINT: `${FRONTEND_URL}/ipinfo.json?app=${APP_ID}`,
  _PING_URL: 'https://%s.relay.halvane.app/speedtest/ping.txt',
  _RELAY_URL: 'https://%s.relay.halvane.app',
  _TLD_: 'halvane.vpn',
  _EPHEMERAL_EMAIL_TLD: 'device.halvane.app',
  _SUPPORT_EMAIL_: 'support@halvane.app',
  _LANGUAGE_MAP_: {
    en: 'en_US',
    de: 'de_DE',
    ru: 'ru_RU',
    fr: 'fr_FR',
    es: 'es_ES',
    tr: 'tr_TR',
    pl: 'pl_PL',
    zh: 'zh_CN',
    nl: 'nl_NL',
    el: 'el_GR',
    it: 'it_IT',
    sv: 'sv_SE',
  },
  _DEFAULT_LANGUAGE_: 'en_US',
  _SCRIPT_NAME_: 'Halvane',
  _UPDATE_: {
    ENDPOINT: 'https://update.halvane.app',
    CHANNELS: {
      PRODUCTION: { label: 'Production', description: 'Production channel, this is the default channel' },
      BETA: { label: 'Beta', description: 'Beta channel for testing new features, please use with caution' },
      NIGHTLY: {
        label: 'Nightly',
        description:
          'Nightly channel for testing new features, please use with caution, this channel is not stable and could contain bugs and unstable features',
      },
    },
  },
  VALID_SCREENS: ['Server', 'About', 'Settings', 'ConnectDevice'],
};

const overrides = Object.values(
  import.meta.glob<{ default: Partial<BuildConfig> }>('./build.local.ts', { eager: true }),
).map((module) => module.default);

export const buildConfig: BuildConfig = Object.assign({}, defaults, ...overrides, buildOverrides);

// The route names used everywhere (tray, push messages, deep links), and which routes each layout
// registers and shows.

export const ROUTES = {
  DASHBOARD: 'Dashboard',
  SERVER: 'Server',
  SETTINGS: 'Settings',
  MY_ACCOUNT: 'MyAccount',
  CONNECT_DEVICE_AUTH: 'SignIn',
  OTP: 'OTP',
  ONBOARDING: 'OnBoarding',
  ABOUT: 'About',
  CONNECT_DEVICE: 'ConnectDevice',
  PARTNER: 'Partner',
  SPEED_TEST: 'SpeedTest',
  LOGOUT: 'Logout',
} as const;

export type RouteName = (typeof ROUTES)[keyof typeof ROUTES];

export const TAB_VISIBLE_ROUTES: readonly string[] = ['Dashboard', 'SpeedTest', 'MyAccount', 'SignIn', 'Settings'];

export const TAB_SCREEN_ORDER: readonly string[] = [
  'Dashboard',
  'Server',
  'SpeedTest',
  'Settings',
  'ConnectDevice',
  'About',
  'MyAccount',
  'SignIn',
  'OTP',
  'OnBoarding',
  'Logout',
];

export const DRAWER_SCREEN_ORDER: readonly string[] = [
  'SignIn',
  'Dashboard',
  'OnBoarding',
  'OTP',
  'Server',
  'SpeedTest',
  'Settings',
  'MyAccount',
  'Logout',
  'About',
  'ConnectDevice',
];

// The icon colour of a selected tab; other routes use the theme accent.
export const TAB_ACCENTS: Readonly<Record<string, string>> = {
  Dashboard: '#f6b05d',
  Server: '#4db8b8',
  MyAccount: '#b14bf4',
  SignIn: '#4d91ff',
  SpeedTest: '#e85d9a',
  Settings: '#8c5cf5',
};

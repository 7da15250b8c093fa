// The screen record of each route, built from the translate function so titles follow the
// language. Screens register their component in src/screens; a route whose screen is not there
// yet is still registered, with an empty content.
import type { ComponentType } from 'react';

import type { IconName } from '../components/Icon';
import { makeWrappedComponent } from '../i18n/I18nProvider';
import { SCREENS } from '../screens';

export interface ScreenRecord {
  component?: ComponentType;
  title: string;
  tabBarLabel: string;
  icon?: IconName;
  drawerIcon?: IconName;
  showInTab: boolean;
  presentation?: 'modal';
  requiresAuth?: boolean;
  hideWhenLoggedIn?: boolean;
  getDynamicIcon?: (user: { isEphemeral: boolean }) => IconName;
}

const RECORDS: Record<string, Omit<ScreenRecord, 'component' | 'title' | 'tabBarLabel'> & { title: string; label: string }> = {
  Dashboard: { title: 'Dashboard', label: 'Dashboard', icon: 'home', showInTab: true },
  Server: { title: 'Server', label: 'Server', icon: 'earth', showInTab: true, presentation: 'modal' },
  SpeedTest: { title: 'Speed Test', label: 'Speed Test', icon: 'speedometer', showInTab: true },
  Settings: { title: 'Settings', label: 'Settings', icon: 'cog-outline', showInTab: true },
  MyAccount: {
    title: 'My Account',
    label: 'My Account',
    showInTab: true,
    requiresAuth: true,
    getDynamicIcon: (user) => (user.isEphemeral ? 'account-convert' : 'account'),
  },
  SignIn: { title: 'Sign In', label: 'Sign In', icon: 'login', drawerIcon: 'login', showInTab: true, hideWhenLoggedIn: true },
  OTP: { title: 'Verification', label: 'Verification', showInTab: false },
  OnBoarding: { title: 'Welcome to {{COMPANY_NAME}}', label: 'Welcome', showInTab: false },
  About: { title: '{{COMPANY_NAME}}', label: 'About', icon: 'cloud', showInTab: false },
  Logout: { title: 'Logout', label: 'Logout', showInTab: false },
  ConnectDevice: { title: 'Connect Account', label: 'Connect Account', icon: 'account-question', showInTab: false },
};

const wrapped = new Map<ComponentType, ComponentType>();

function wrap(component: ComponentType | undefined): ComponentType | undefined {
  if (!component) return undefined;
  if (!wrapped.has(component)) wrapped.set(component, makeWrappedComponent(component));
  return wrapped.get(component);
}

export function getScreenConfig(_: (key: string) => string): Record<string, ScreenRecord> {
  return Object.fromEntries(
    Object.entries(RECORDS).map(([route, { title, label, ...rest }]) => [
      route,
      { ...rest, title: _(title), tabBarLabel: _(label), component: wrap(SCREENS[route]) },
    ]),
  );
}

export const REGISTERED_ROUTES = Object.keys(RECORDS);

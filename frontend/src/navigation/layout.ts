// What each layout shows for a window width and an account: the layout itself, the tabs and the
// tab indicator, the drawer's entries.
import type { StackEntry } from './navigator';
import { DRAWER_SCREEN_ORDER, TAB_SCREEN_ORDER, TAB_VISIBLE_ROUTES } from './routes';

// The tab bar floats over the bottom of the content: this far above the window's bottom edge, this
// high; content that must stay readable keeps above its reach.
export const TAB_BAR = { bottom: 5, height: 64 } as const;
export const TAB_BAR_REACH = TAB_BAR.bottom + TAB_BAR.height + 5;

export interface Layout {
  kind: 'tab' | 'drawer';
  permanent: boolean;
}

export function chooseLayout(width: number, isTV = false): Layout {
  if (width < 500 && !isTV) return { kind: 'tab', permanent: false };
  return { kind: 'drawer', permanent: width >= 920 || isTV };
}

// The tabs shown, in registration order, of the routes that have a screen record.
export function visibleTabs(registered: readonly string[], loggedIn: boolean): string[] {
  return TAB_SCREEN_ORDER.filter(
    (route) => registered.includes(route) && TAB_VISIBLE_ROUTES.includes(route) && !(route === 'SignIn' && loggedIn),
  );
}

// The indicator's width and position for `count` tabs in a window `width` wide, the selected tab
// at `index`; null when the selected route is no visible tab (the indicator stays where it was).
export function tabIndicator(width: number, count: number, index: number): { width: number; x: number } | null {
  if (index < 0 || count === 0) return null;
  const cell = (width - 34 - 12 * count) / count;
  return { width: cell, x: 6 + index * (cell + 12) };
}

export type DrawerEntry = { kind: 'separator' } | { kind: 'route'; route: string };

const NEVER_IN_DRAWER = ['OnBoarding', 'OTP', 'MyAccount', 'Logout'];

export function drawerEntries(registered: readonly string[], loggedIn: boolean, isTV = false): DrawerEntry[] {
  const entries: DrawerEntry[] = [];
  for (const route of DRAWER_SCREEN_ORDER) {
    if (!registered.includes(route) || NEVER_IN_DRAWER.includes(route)) continue;
    if (route === 'ConnectDevice' && !isTV) continue;
    if (route === 'SignIn' && loggedIn) continue;
    if (route === 'ConnectDevice' || (route === 'Dashboard' && !loggedIn)) entries.push({ kind: 'separator' });
    entries.push({ kind: 'route', route });
  }
  return entries;
}

// The one screen a layout starts with when the window's width switches layouts: the screen shown
// before, when the new layout has it, else the dashboard. The rest of the old stack is not kept.
export function entryAfterLayoutSwitch(shown: StackEntry, kind: Layout['kind'], registered: readonly string[]): StackEntry {
  const order = kind === 'tab' ? TAB_SCREEN_ORDER : DRAWER_SCREEN_ORDER;
  return order.includes(shown.name) && registered.includes(shown.name) ? shown : { name: 'Dashboard' };
}

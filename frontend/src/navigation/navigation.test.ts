import { beforeEach, describe, expect, it } from 'vitest';

import { chooseLayout, drawerEntries, entryAfterLayoutSwitch, tabIndicator, visibleTabs } from './layout';
import { navigation, navigatorStore, pressDrawerItem, pressTab } from './navigator';
import { DRAWER_SCREEN_ORDER, TAB_SCREEN_ORDER } from './routes';

const everyRoute = [...TAB_SCREEN_ORDER];

describe('layout', () => {
  it.each([
    [400, false, { kind: 'tab', permanent: false }],
    [499, false, { kind: 'tab', permanent: false }],
    [500, false, { kind: 'drawer', permanent: false }],
    [919, false, { kind: 'drawer', permanent: false }],
    [920, false, { kind: 'drawer', permanent: true }],
    [400, true, { kind: 'drawer', permanent: true }],
  ])('a window %s px wide (TV %s) uses %j', (width, tv, layout) => {
    expect(chooseLayout(width, tv)).toEqual(layout);
  });

  it.each([
    [false, ['Dashboard', 'SpeedTest', 'Settings', 'MyAccount', 'SignIn'], (400 - 34 - 60) / 5],
    [true, ['Dashboard', 'SpeedTest', 'Settings', 'MyAccount'], (400 - 34 - 48) / 4],
  ])('logged in %s: tabs %j of width %s', (loggedIn, tabs, cell) => {
    expect(visibleTabs(everyRoute, loggedIn)).toEqual(tabs);
    expect(tabIndicator(400, tabs.length, 0)).toEqual({ width: cell, x: 6 });
    expect(tabIndicator(400, tabs.length, 2)).toEqual({ width: cell, x: 6 + 2 * (cell + 12) });
  });

  it.each([
    ['Settings', 'tab', everyRoute, 'Settings'],
    ['Server', 'drawer', everyRoute, 'Server'],
    ['MyAccount', 'drawer', everyRoute, 'MyAccount'],
    ['Partner', 'tab', everyRoute, 'Dashboard'],
    ['About', 'tab', everyRoute.filter((route) => route !== 'About'), 'Dashboard'],
  ] as const)('switching layouts while %s is shown: the %s layout starts on %s', (shown, kind, registered, expected) => {
    expect(entryAfterLayoutSwitch({ name: shown, params: 1 }, kind, registered).name).toBe(expected);
  });

  it('a selected route that is no visible tab leaves the indicator where it was', () => {
    const tabs = visibleTabs(everyRoute, true);
    expect(tabIndicator(400, tabs.length, tabs.indexOf('Server'))).toBeNull();
  });

  it.each([
    [false, false, ['SignIn', '|', 'Dashboard', 'Server', 'SpeedTest', 'Settings', 'About']],
    [true, false, ['Dashboard', 'Server', 'SpeedTest', 'Settings', 'About']],
    [true, true, ['Dashboard', 'Server', 'SpeedTest', 'Settings', 'About', '|', 'ConnectDevice']],
  ])('the drawer, logged in %s, TV %s, reads %j', (loggedIn, tv, entries) => {
    expect(drawerEntries(DRAWER_SCREEN_ORDER, loggedIn, tv).map((entry) => (entry.kind === 'separator' ? '|' : entry.route))).toEqual(entries);
  });
});

describe('navigator', () => {
  beforeEach(() => {
    navigatorStore.setState({ stack: [{ name: 'Dashboard' }], drawerOpen: false });
  });

  it('a prevented tab press does not navigate; the selected tab does not navigate again', () => {
    const stop = navigation.addListener('tabPress', (event) => event.target === 'Settings' && event.preventDefault());
    pressTab('Settings');
    expect(navigation.getCurrentRoute().name).toBe('Dashboard');
    pressTab('SpeedTest');
    pressTab('SpeedTest');
    expect(navigatorStore.getState().stack.map((entry) => entry.name)).toEqual(['Dashboard', 'SpeedTest']);
    stop();
  });

  it('going back to a route on the stack pops to it, and focus listeners hear each arrival', () => {
    const arrivals: string[] = [];
    const stop = navigation.onFocus('Dashboard', (route) => arrivals.push(route.name));
    navigation.navigate('About');
    navigation.navigate('Dashboard');
    navigation.navigate('Settings');
    navigation.goBack();
    expect(arrivals).toEqual(['Dashboard', 'Dashboard']);
    expect(navigatorStore.getState().stack.map((entry) => entry.name)).toEqual(['Dashboard']);
    stop();
  });

  it('pressing the shown drawer entry closes the drawer; another entry navigates; a prevented press does neither', () => {
    navigation.openDrawer();
    pressDrawerItem('Dashboard');
    expect(navigatorStore.getState().drawerOpen).toBe(false);
    navigation.openDrawer();
    pressDrawerItem('About');
    expect([navigation.getCurrentRoute().name, navigatorStore.getState().drawerOpen]).toEqual(['About', false]);
    navigation.openDrawer();
    const stop = navigation.addListener('drawerItemPress', (event) => event.preventDefault());
    pressDrawerItem('Settings');
    expect([navigation.getCurrentRoute().name, navigatorStore.getState().drawerOpen]).toEqual(['About', true]);
    stop();
  });
});

// Our navigator: the route stack and its params in a store, the drawer's state, preventable tab
// and drawer presses, and focus subscriptions per route.
import { createStore } from 'zustand/vanilla';

import { hookFor } from '../stores/hook';

export interface StackEntry {
  name: string;
  params?: unknown;
}

export interface NavigatorState {
  stack: StackEntry[];
  drawerOpen: boolean;
}

export type PressEvent = { target: string; defaultPrevented: boolean; preventDefault(): void };
type PressListener = (event: PressEvent) => void;
type FocusListener = (route: StackEntry) => void;

export const navigatorStore = createStore<NavigatorState>()(() => ({
  stack: [{ name: 'Dashboard' }],
  drawerOpen: false,
}));

export const useNavigatorStore = hookFor(navigatorStore);

const pressListeners = new Map<string, Set<PressListener>>();
const focusListeners = new Map<string, Set<FocusListener>>();

function current(): StackEntry {
  const { stack } = navigatorStore.getState();
  return stack[stack.length - 1];
}

function focused(before: StackEntry): void {
  const now = current();
  if (now === before) return;
  for (const listener of [...(focusListeners.get(now.name) ?? [])]) listener(now);
}

function emitPress(type: string, target: string): PressEvent {
  const event: PressEvent = {
    target,
    defaultPrevented: false,
    preventDefault() {
      event.defaultPrevented = true;
    },
  };
  for (const listener of [...(pressListeners.get(type) ?? [])]) listener(event);
  return event;
}

export const navigation = {
  getCurrentRoute: current,
  // Shows `name`: back to it when it is on the stack, else pushed on top.
  navigate(name: string, params?: unknown): void {
    const before = current();
    const { stack } = navigatorStore.getState();
    const at = stack.findIndex((entry) => entry.name === name);
    const next = at >= 0 ? [...stack.slice(0, at), { name, params: params ?? stack[at].params }] : [...stack, { name, params }];
    navigatorStore.setState({ stack: next });
    focused(before);
  },
  goBack(): void {
    const before = current();
    const { stack } = navigatorStore.getState();
    if (stack.length > 1) navigatorStore.setState({ stack: stack.slice(0, -1) });
    focused(before);
  },
  canGoBack: () => navigatorStore.getState().stack.length > 1,
  reset(name: string, params?: unknown): void {
    const before = current();
    navigatorStore.setState({ stack: [{ name, params }] });
    focused(before);
  },
  openDrawer: () => navigatorStore.setState({ drawerOpen: true }),
  closeDrawer: () => navigatorStore.setState({ drawerOpen: false }),
  toggleDrawer: () => navigatorStore.setState((state) => ({ drawerOpen: !state.drawerOpen })),
  // "tabPress", "tabLongPress", "drawerItemPress": a listener may prevent the default action.
  addListener(type: string, listener: PressListener): () => void {
    if (!pressListeners.has(type)) pressListeners.set(type, new Set());
    pressListeners.get(type)!.add(listener);
    return () => pressListeners.get(type)?.delete(listener);
  },
  emit: emitPress,
  // Called whenever `route` becomes the current route.
  onFocus(route: string, listener: FocusListener): () => void {
    if (!focusListeners.has(route)) focusListeners.set(route, new Set());
    focusListeners.get(route)!.add(listener);
    return () => focusListeners.get(route)?.delete(listener);
  },
};

export type Navigation = typeof navigation;

// A tab press: the event first; unless prevented, and the tab is not already shown, navigate.
export function pressTab(route: string): void {
  const event = emitPress('tabPress', route);
  if (!event.defaultPrevented && current().name !== route) navigation.navigate(route);
}

export function longPressTab(route: string): void {
  emitPress('tabLongPress', route);
}

// A drawer entry: unless prevented, an entry already shown closes the drawer, another is opened
// (and a drawer over the content closes as it opens).
export function pressDrawerItem(route: string): void {
  const event = emitPress('drawerItemPress', route);
  if (event.defaultPrevented) return;
  if (current().name !== route) navigation.navigate(route);
  navigation.closeDrawer();
}

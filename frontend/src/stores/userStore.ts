import { createStore } from 'zustand/vanilla';

import { buildConfig } from '../config/build';
import { hookFor } from './hook';

// The account as the screens see it.
export interface UserState {
  isLoggedIn: boolean;
  isEphemeral: boolean;
  ID: unknown;
  userName: string;
  email: string;
  isPartner: boolean;
  userNamePassword: { username: string; password: string };
  needsSync: boolean;
}

export interface UserFields extends UserState {
  refreshCounter: number;
}

export interface UserStore extends UserFields {
  setUser(user: Partial<UserFields>): void;
  updateUser(user: Partial<UserFields>): void;
  setLoggedIn(isLoggedIn: boolean): void;
  setNeedsSync(needsSync: boolean): void;
  setUserNamePassword(userNamePassword: UserFields['userNamePassword']): void;
  triggerRefresh(): void;
  reset(): void;
}

// The account before anything is known of it.
export const unknownUser = (): UserState => ({
  isLoggedIn: false,
  isEphemeral: true,
  ID: 0,
  userName: 'nobody',
  email: `nobody@${buildConfig._TLD_}`,
  isPartner: false,
  userNamePassword: { username: '', password: '' },
  needsSync: false,
});

const initial = (): UserFields => ({ ...unknownUser(), refreshCounter: 0 });

export const userStore = createStore<UserStore>()((set) => ({
  ...initial(),
  setUser: (user) => set(user),
  updateUser: (user) => set(user),
  setLoggedIn: (isLoggedIn) => set({ isLoggedIn }),
  setNeedsSync: (needsSync) => set({ needsSync }),
  setUserNamePassword: (userNamePassword) => set({ userNamePassword }),
  triggerRefresh: () => set((state) => ({ refreshCounter: state.refreshCounter + 1 })),
  reset: () => set(initial()),
}));

export const useUserStore = hookFor(userStore);

// The account for the screens (`useUserContext`), the user store kept in step with `User`, the
// event stream's account events, and the logout screen.
import { createContext, useContext, useEffect, type ReactNode } from 'react';

import { unknownUser, useUserStore, userStore } from '../stores';
import { registerAccountEvents } from './accountEvents';
import { User, type UserState } from './user';

export interface UserContextValue extends UserState {
  refresh: (force?: boolean, repeat?: boolean) => Promise<boolean>;
  logout: () => Promise<void>;
}

const defaults: UserContextValue = {
  ...unknownUser(),
  refresh: async () => false,
  logout: async () => {},
};

const UserContext = createContext<UserContextValue>(defaults);

export const useUserContext = () => useContext(UserContext);

export function UserBackgroundObserver() {
  useEffect(() => {
    const setUser = (state: UserState) => userStore.getState().setUser(state);
    User.useState(setUser);
    registerAccountEvents();
    return () => User.removeState(setUser);
  }, []);
  return null;
}

export function UserObserverProvider({ children }: { children: ReactNode }) {
  const state = useUserStore();
  const value: UserContextValue = {
    isLoggedIn: state.isLoggedIn,
    isEphemeral: state.isEphemeral,
    ID: state.ID,
    userName: state.userName,
    email: state.email,
    isPartner: state.isPartner,
    userNamePassword: state.userNamePassword,
    needsSync: state.needsSync,
    refresh: (force = false, repeat = false) => User.refresh(force, repeat),
    logout: () => User.__logout(),
  };
  return <UserContext.Provider value={value}>{children}</UserContext.Provider>;
}

export function UserObserver({ children }: { children: ReactNode }) {
  return (
    <UserObserverProvider>
      <UserBackgroundObserver />
      {children}
    </UserObserverProvider>
  );
}

// The screen of the route "Logout": signs out when shown.
export function LogoutComponent() {
  useEffect(() => {
    void User.__logout();
  }, []);
  return null;
}

export { CUser, NOT_LOGGED_IN, shownUserName, User } from './user';
export type { UserRecord, UserState } from './user';
export { registerAccountEvents } from './accountEvents';
export { LogoutComponent, UserBackgroundObserver, UserObserver, UserObserverProvider, useUserContext } from './UserObserver';
export type { UserContextValue } from './UserObserver';

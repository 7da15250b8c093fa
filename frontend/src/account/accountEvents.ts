// The event stream's account events, registered once per page.
import { backendState } from '../api/backendState';
import { SSE } from '../api/sse';
import { UNSUPPORTED_REASONS } from '../vpn/constants';
import { User } from './user';

let registered = false;

export function registerAccountEvents(): void {
  if (registered) return;
  registered = true;
  SSE.on('logout', () => void User.__logout());
  SSE.on('refresh', () => void User.refresh(true, true));
  SSE.on('banned_device', () => backendState.setBackendUnhealthy(true, UNSUPPORTED_REASONS.BANNED_DEVICE));
  SSE.on('maintenance', () => backendState.setBackendUnhealthy(true, UNSUPPORTED_REASONS.MAINTENANCE_MODE));
  // The maintenance screen goes at once and the app config is loaded again straight away, so the
  // window is not left blank until the next scheduled load.
  SSE.on('maintenance_off', () => {
    backendState.setBackendUnhealthy(true, '');
    void backendState.loadAppConfig(true);
  });
}

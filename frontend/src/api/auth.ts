// The account API of the provider's backend: sign-in, device login, token validation, one-time
// passwords. Answers are [ok, error, appError] lists, or the parsed body where said.
import { buildConfig } from '../config/build';
import { Registry } from '../registry';
import { STORAGE_KEYS } from '../storage/keys';
import { setItemAsync } from '../storage/localStore';
import { backendState, isPerDeviceAccount, type FetchResult } from './backendState';

export const MAINTENANCE_TEXT =
  'the request failed, maybe we perform some server maintenance, please try again later';

export type AuthAnswer = [boolean, unknown?, unknown?];

interface Body {
  error?: unknown;
  appError?: unknown;
  auth_token?: string;
  user?: { email?: string; [key: string]: unknown };
  [key: string]: unknown;
}

const DEVICE_OS = 'web';
const SALT = 'Qz7!k';

const deviceFields = () => ({ deviceId: backendState.deviceToken, deviceOs: DEVICE_OS });

function bodyOf(answer: FetchResult): Body | null {
  if (answer === -1) return null;
  const json = answer.json();
  return json !== null && typeof json === 'object' ? (json as Body) : null;
}

// The common reading of an account answer: unreachable, an error, or the body to act on.
function read(answer: FetchResult): AuthAnswer | Body {
  if (answer === -1) return [false, 'invalid server response', MAINTENANCE_TEXT];
  const body = bodyOf(answer) ?? {};
  if ('error' in body) return [false, body.error, body.appError];
  return body;
}

function storeAccount(token: string, user: unknown): void {
  void setItemAsync(STORAGE_KEYS.authToken, token);
  void setItemAsync(STORAGE_KEYS.user, JSON.stringify(user));
  Registry.setItem(STORAGE_KEYS.authToken, token);
  Registry.setItem(STORAGE_KEYS.user, user);
}

function markLinked(email: unknown): void {
  void setItemAsync(STORAGE_KEYS.userEmail, email);
  void setItemAsync(STORAGE_KEYS.userEphemeral, false);
  void setItemAsync(STORAGE_KEYS.firstLaunchCompleted, true);
  Registry.setItem(STORAGE_KEYS.firstLaunchCompleted, true);
  Registry.setItem(STORAGE_KEYS.userEmail, email);
  void backendState.resetHeaders();
}

export async function _hashPassword(password: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`${password}${SALT}`));
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

export async function login(email: string, password: string): Promise<AuthAnswer> {
  const answer = read(
    await backendState.post('/api/auth/get_token', {
      email,
      password: await _hashPassword(password),
      deviceId: backendState.deviceToken.replace('e_', ''),
      deviceOs: DEVICE_OS,
    }),
  );
  if (Array.isArray(answer)) return answer;
  if (!answer.auth_token) return [false, 'invalid server response'];
  storeAccount(answer.auth_token, answer.user);
  markLinked(email);
  return [true];
}

async function storingTokenAndUser(path: string, body: Record<string, unknown>): Promise<AuthAnswer> {
  const answer = read(await backendState.post(path, { ...body, ...deviceFields() }));
  if (Array.isArray(answer)) return answer;
  if (!answer.auth_token) return [false, 'invalid server response'];
  storeAccount(answer.auth_token, answer.user);
  return [true];
}

export const loginExternalService = (serviceProvider: string, serviceToken: string, email: string) =>
  storingTokenAndUser('/api/auth/external', { serviceProvider, serviceToken, email });

export async function register(name: string, email: string, password: string): Promise<AuthAnswer> {
  return storingTokenAndUser('/api/auth/register', { name, email, password: await _hashPassword(password) });
}

export async function validateAuthToken(token: unknown, onError?: (error: unknown) => void): Promise<Body | null> {
  if (!token || token === 'false' || token === 0) throw new Error('token is required');
  let failure: unknown = null;
  const answer = await backendState.post('/api/auth/verify_token', { auth_token: token, ...deviceFields() }, (error) => {
    failure = error;
    onError?.(error);
  });
  if (answer === -1) throw failure ?? new Error('the request could not be made');
  return bodyOf(answer);
}

export async function loginBySessionId(sessionId: string): Promise<AuthAnswer> {
  const answer = read(await backendState.post('/api/device/login', { sessionId, ...deviceFields() }));
  if (Array.isArray(answer)) return answer;
  if (!answer.auth_token || !answer.user) return [false, 'invalid server response'];
  storeAccount(answer.auth_token, answer.user);
  markLinked(answer.user.email);
  return [true];
}

export async function validateLoginSession(): Promise<boolean> {
  const token = Registry.getItem(STORAGE_KEYS.authToken);
  if (!token) return false;
  try {
    const body = await validateAuthToken(token);
    return Boolean(body && 'auth_token' in body);
  } catch {
    return false;
  }
}

export const isEphemeralAccount = (): boolean => isPerDeviceAccount();

export const isLoggedIn = (): boolean => Registry.hasItem(STORAGE_KEYS.authToken) && !isEphemeralAccount();

export const isFirstLaunch = (): boolean =>
  !Registry.hasItem(STORAGE_KEYS.userEmail) ||
  (!isEphemeralAccount() && !isLoggedIn() && !Registry.hasItem(STORAGE_KEYS.firstLaunchCompleted));

export async function remoteLogout(): Promise<void> {
  await backendState.post('/api/device/logout', {});
}

interface OtpUser {
  reason: string;
  email?: string;
  auth_token?: string;
}

export const setOTPAuthentificator = (user: OtpUser) => Registry.setItem('otp_userobj', user);
export const getOTPAuthentificator = () => Registry.getItem<OtpUser>('otp_userobj');
export const hasOTPClearing = () => Registry.hasItem('otp_clearing');
export const getOTPClearing = () => Registry.getItem<string>('otp_clearing');
export const clearOTPClearing = () => Registry.removeItem('otp_clearing');
export const getOTPSession = () => Registry.getItem<string>('otp_session');
export const clearOTPSession = () => Registry.removeItem('otp_session');

function readOtp(answer: FetchResult): AuthAnswer | Body {
  if (answer !== -1 && bodyOf(answer) === null) return [false, 'invalid json', 'invalid json'];
  return read(answer);
}

export async function createOTPSession(reason: string, email: string | -1 = -1): Promise<AuthAnswer | false> {
  const token = Registry.getItem<string>(STORAGE_KEYS.authToken);
  if (email === -1 && !isLoggedIn()) return false;
  const user: OtpUser = email === -1 ? { reason, auth_token: token } : { reason, email };
  setOTPAuthentificator(user);
  const identity = email === -1 ? { auth_token: token } : { email };
  const answer = readOtp(await backendState.post('/api/otp', { action: 'create', reason, ...deviceFields(), ...identity }));
  if (Array.isArray(answer)) return answer;
  Registry.setItem('otp_session', answer.sessionID);
  return [true, answer.sessionID];
}

export async function validateOTPSession(sessionID: string, otp: string): Promise<AuthAnswer> {
  const user = getOTPAuthentificator() ?? { reason: '' };
  const identity = user.email !== undefined ? { email: user.email } : { auth_token: user.auth_token };
  const answer = readOtp(
    await backendState.post('/api/otp', {
      action: 'validate',
      sessionID,
      otp,
      ...deviceFields(),
      ...identity,
      reason: user.reason,
    }),
  );
  if (Array.isArray(answer)) return answer;
  clearOTPSession();
  Registry.setItem('otp_clearing', answer.clearingID);
  return [true, answer.clearingID];
}

export async function setNewPassword(password: string): Promise<AuthAnswer> {
  const answer = read(
    await backendState.post('/api/otp/setpassword', { password, clearingID: getOTPClearing(), ...deviceFields() }),
  );
  return Array.isArray(answer) ? answer : [true];
}

export const Auth = {
  login,
  loginExternalService,
  register,
  validateAuthToken,
  loginBySessionId,
  validateLoginSession,
  createOTPSession,
  validateOTPSession,
  setNewPassword,
  remoteLogout,
  isLoggedIn,
  isEphemeralAccount,
  isFirstLaunch,
  setOTPAuthentificator,
  getOTPAuthentificator,
  hasOTPClearing,
  getOTPClearing,
  clearOTPClearing,
  getOTPSession,
  clearOTPSession,
  _hashPassword,
  EPHEMERAL_DOMAIN: buildConfig._EPHEMERAL_EMAIL_TLD,
};

// The version check and the first launch, which creates the per-device account.
import { getOS, isDesktopHost } from '../bridge';
import { appManifest } from '../config/manifest';
import { Registry } from '../registry';
import { STORAGE_KEYS } from '../storage/keys';
import { setItemAsync } from '../storage/localStore';
import { isFirstLaunch } from './auth';
import { backendState } from './backendState';

export interface VersionVerdict {
  isSupported: boolean;
  isBackendHealthy: boolean;
  shouldLogout: boolean;
  isNativeVersionSupported: boolean;
  isVersionSupported: boolean;
}

export async function checkSupportedVersion(
  nativeVersion: string | undefined,
  version: string | undefined,
  isEmergencyLaunch: boolean,
  isEmbeddedLaunch: boolean,
): Promise<VersionVerdict> {
  await backendState._BuildHeaders();
  const token = backendState.deviceToken;
  const answer = await backendState.post('/api/check_version', {
    id: token,
    deviceId: token,
    deviceOs: 'web',
    nativeVersion: nativeVersion || '0.0.0',
    version: version || '0.0.0',
    isEmergencyLaunch,
    isEmbeddedLaunch,
    signature: false,
  });
  if (answer === -1) {
    return { isSupported: false, isBackendHealthy: false, shouldLogout: false, isNativeVersionSupported: false, isVersionSupported: false };
  }
  const body = (answer.json() ?? {}) as Partial<VersionVerdict> & { error?: unknown };
  if ('error' in body) {
    return { isSupported: false, isBackendHealthy: true, shouldLogout: false, isNativeVersionSupported: false, isVersionSupported: true };
  }
  if (body.isSupported === false) {
    return {
      isSupported: false,
      isBackendHealthy: true,
      shouldLogout: Boolean(body.shouldLogout),
      isNativeVersionSupported: Boolean(body.isNativeVersionSupported),
      isVersionSupported: Boolean(body.isVersionSupported),
    };
  }
  return { isSupported: true, isBackendHealthy: true, shouldLogout: false, isNativeVersionSupported: true, isVersionSupported: true };
}

interface OnboardingBody {
  onboardingCompleted?: boolean;
  auth_token?: string;
  user?: { email?: string; password?: string; [key: string]: unknown };
}

// Creates the per-device account once: a second call while one runs only runs its callback.
export async function doFirstLaunchCallbacks(
  callback: (done?: boolean) => unknown,
  navigate: (route: string) => unknown,
): Promise<void> {
  if (!isFirstLaunch() || Registry.hasItem('first_launch_in_progress')) {
    await callback(true);
    return;
  }
  Registry.setItem('first_launch_in_progress', true);
  void navigate('Dashboard');
  await backendState._BuildHeaders();
  const answer = await backendState.post('/api/onboarding', {
    deviceId: backendState.deviceToken,
    deviceOs: isDesktopHost() ? getOS() : 'web',
    deviceTime: Date.now(),
    version: appManifest.version,
  });
  Registry.removeItem('first_launch_in_progress');
  if (answer === -1) {
    await callback();
    return;
  }
  const json = answer.json();
  const body = (json !== null && typeof json === 'object' && !Array.isArray(json) ? json : {}) as OnboardingBody;
  if (body.onboardingCompleted === true && body.user) {
    const user = body.user;
    if (user.password !== undefined) await setItemAsync(STORAGE_KEYS.userPassword, user.password);
    await setItemAsync(STORAGE_KEYS.userEphemeral, true);
    await setItemAsync(STORAGE_KEYS.userEmail, user.email);
    await setItemAsync(STORAGE_KEYS.authToken, body.auth_token);
    await setItemAsync(STORAGE_KEYS.firstLaunchCompleted, true);
    await setItemAsync(STORAGE_KEYS.user, JSON.stringify(user));
    Registry.setItem(STORAGE_KEYS.authToken, body.auth_token);
    Registry.setItem(STORAGE_KEYS.user, user);
    Registry.setItem(STORAGE_KEYS.firstLaunchCompleted, true);
    Registry.setItem(STORAGE_KEYS.userEmail, user.email);
    void backendState.resetHeaders();
  }
  await setItemAsync(STORAGE_KEYS.firstLaunchCompleted, '1');
  await callback();
}

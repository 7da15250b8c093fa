// About's behaviour: the logo's tap counter and the update button's states.
import {
  checkFrontendUpdate,
  checkUpdate,
  downloadAndInstallUpdate,
  downloadFrontendUpdate,
  getPlatform,
  isDesktopHost,
} from '../../bridge';
import { appStore } from '../../stores';

// Six taps, each within a second of the one before, answer true on the sixth.
export class TapCounter {
  private count = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  tap(): boolean {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.count = 0;
    }, 1000);
    if (this.count >= 5) {
      this.count = 0;
      return true;
    }
    this.count++;
    return false;
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }
}

export type UpdateStatus = 'idle' | 'checking' | 'none' | 'available';

export interface UpdateState {
  status: UpdateStatus;
  busy: boolean;
  version: string | null;
}

export const IDLE: UpdateState = { status: 'idle', busy: false, version: null };

export function updateLabel(state: UpdateState, _: (key: string) => string): string {
  if (state.status === 'checking') return _('Checking Update');
  if (state.status === 'none') return _('No Updates Available');
  if (state.status === 'available') return `${_('Update Now')}${state.version ? ` v${state.version}` : ''}`;
  return _('Check Update');
}

// The update button: `get` reads and `set` replaces the screen's update state.
export function createUpdateButton(get: () => UpdateState, set: (state: UpdateState) => void) {
  let resetTimer: ReturnType<typeof setTimeout> | null = null;
  const nothing = () => {
    set({ status: 'none', busy: true, version: null });
    resetTimer = setTimeout(() => set(IDLE), 3000);
  };
  return {
    async press(): Promise<void> {
      const state = get();
      if (state.busy || !isDesktopHost()) return;
      if (state.status === 'available') {
        appStore.getState().setUpdateRequired(true);
        await downloadAndInstallUpdate(false).catch((error: unknown) => console.error('downloadAndInstallUpdate error:', error));
        return;
      }
      set({ status: 'checking', busy: true, version: null });
      try {
        const update = await checkUpdate(true);
        if (update && update.available) {
          set({ status: 'available', busy: false, version: update.version ?? null });
          return;
        }
        const frontend = await checkFrontendUpdate(false);
        if (frontend.available) {
          void downloadFrontendUpdate(false);
          return;
        }
        nothing();
      } catch {
        nothing();
      }
    },
    dispose(): void {
      if (resetTimer) clearTimeout(resetTimer);
    },
  };
}

// The platform as the About page names it.
export function platformName(): string {
  const platform = getPlatform();
  if (platform === false) return 'Remote Build';
  return { darwin: 'MacOS', win32: 'Windows', linux: 'Linux' }[platform] ?? platform;
}

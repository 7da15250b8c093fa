// The loading screen over the page until the start-up has loaded the account, and the holder that
// keeps the main tree unmounted meanwhile.
import type { ReactNode } from 'react';

import { useAppStore } from '../stores';
import { images } from '../theme/images';

export function LoadingScreen() {
  const show = useAppStore((state) => state.shouldShowLoadingScreen);
  if (show === 0) return null;
  return (
    <div data-loading-screen style={{ position: 'absolute', inset: 0, zIndex: 40, backgroundColor: '#000000', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <img src={images.splash.src} alt="" draggable={false} style={{ width: '100%', height: '100%', objectFit: 'contain' }} />
    </div>
  );
}

export function LoadingScreenHolder({ children }: { children: ReactNode }) {
  const show = useAppStore((state) => state.shouldShowLoadingScreen);
  return show === 0 ? <>{children}</> : null;
}

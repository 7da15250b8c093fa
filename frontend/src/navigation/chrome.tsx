// The window chrome that replaces the native title bar: the logo (About), the title that drags
// the window, the close-to-tray button, and the drawer's menu button.
import { useState } from 'react';

import { closeApp, isDesktopHost, startDragging } from '../bridge';
import { GlassPanel } from '../components/GlassPanel';
import { FitText } from '../components/FitText';
import { Icon } from '../components/Icon';
import { alpha, darken } from '../theme/colorHelpers';
import { images } from '../theme/images';
import { iconButtonStyles } from '../theme/formStyles';
import { commonStyles } from '../theme/styles';
import { theme } from '../theme/theme';
import { navigation } from './navigator';

export function LogoButton() {
  const [hovered, setHovered] = useState(false);
  return (
    <div
      role="button"
      aria-label="About Page"
      tabIndex={0}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onClick={() => (navigation.getCurrentRoute().name === 'About' ? navigation.goBack() : navigation.navigate('About'))}
      style={{ width: 32, height: 32, cursor: 'pointer', opacity: hovered ? 0.8 : 1 }}
    >
      <img src={images.adaptiveIcon.src} alt="" draggable={false} width={32} height={32} style={{ objectFit: 'contain' }} />
    </div>
  );
}

export function MinimizeButton() {
  const [hovered, setHovered] = useState(false);
  const text = theme.colors.text.primary;
  return (
    <div
      role="button"
      aria-label="Minimize"
      tabIndex={0}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onClick={() => {
        closeApp().catch((error: unknown) => console.error('Failed to close to tray:', error));
      }}
      style={{
        width: 32,
        height: 32,
        borderRadius: 8,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'pointer',
        backgroundColor: hovered ? alpha(text, 0.1) : 'transparent',
      }}
    >
      <Icon name="close" size={24} color={hovered ? text : alpha(text, 0.7)} />
    </div>
  );
}

export function SettingsButton() {
  return (
    <div
      role="button"
      aria-label="Settings"
      tabIndex={0}
      onClick={() => (navigation.getCurrentRoute().name === 'Settings' ? navigation.goBack() : navigation.navigate('Settings'))}
      style={{ cursor: 'pointer' }}
    >
      <Icon name="cog" size={32} color={theme.colors.text.primary} />
    </div>
  );
}

export function HamburgerButton() {
  return (
    <div
      role="button"
      aria-label="Menu"
      tabIndex={0}
      onClick={() => navigation.toggleDrawer()}
      style={{ ...iconButtonStyles.button, marginLeft: 15 }}
    >
      <Icon name="menu" size={24} color={theme.colors.text.secondary} />
    </div>
  );
}

// The title: inside the program it is the window's drag handle.
export function DragTitle({ title, hovered }: { title: string; hovered: boolean }) {
  const [pressed, setPressed] = useState(false);
  const host = isDesktopHost();
  const colour = hovered ? darken(theme.colors.text.primary, 0.2) : theme.colors.text.primary;
  return (
    <div
      data-drag-handle
      onPointerDown={(event) => {
        if (!host || event.button !== 0) return;
        setPressed(true);
        void startDragging();
      }}
      onPointerUp={() => setPressed(false)}
      style={{
        flex: 1,
        minWidth: 0,
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: host ? (pressed ? 'move' : 'grab') : 'default',
      }}
    >
      <FitText text={title} style={{ ...commonStyles.headerTitle, color: colour }} fontSize={18} lineHeight={22} maxLines={1} />
    </div>
  );
}

// The tab layout's header: logo, title, close button, in a glass row.
export function CustomTabHeader({ title }: { title: string }) {
  const [hovered, setHovered] = useState(false);
  return (
    <GlassPanel
      intensity={50}
      style={{ ...commonStyles.glassBar, position: 'absolute', top: 10, left: 16, right: 16, height: 60, borderRadius: 20, boxShadow: '0 6px 20px rgba(0, 0, 0, 0.25)', zIndex: 10 }}
      innerStyle={{ display: 'flex', flexDirection: 'row', alignItems: 'center', padding: '0 8px', height: '100%' }}
    >
      <div
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        style={{ display: 'flex', flexDirection: 'row', alignItems: 'center', width: '100%', height: '100%' }}
      >
        <div style={{ width: 50, display: 'flex', justifyContent: 'center' }}>
          <LogoButton />
        </div>
        <DragTitle title={title} hovered={hovered} />
        <div style={{ width: 50, display: 'flex', justifyContent: 'center' }}>{isDesktopHost() && <MinimizeButton />}</div>
      </div>
    </GlassPanel>
  );
}

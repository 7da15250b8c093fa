// The dashboard's large round button: its look follows the connection state; under it, after
// five seconds without the daemon link, the line "Backend not connected".
import { useEffect, useState, type CSSProperties } from 'react';

import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/I18nProvider';
import { useWindowSize } from '../../navigation/useWindowSize';
import { alpha } from '../../theme/colorHelpers';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';
import { watchErrorLine, type ButtonState } from './buttonState';
import { getButtonSize } from './format';

const circle = (size: number): CSSProperties => ({
  position: 'absolute',
  width: size,
  height: size,
  borderRadius: '50%',
  left: '50%',
  top: '50%',
  transform: 'translate(-50%, -50%)',
  boxSizing: 'border-box',
});

function glow(state: ButtonState): string {
  const dark = theme.isDark;
  if (state === 'connected') return `0 0 50px ${alpha(theme.colors.success, dark ? 0.7 : 0.4)}`;
  if (state === 'connecting') return `0 0 45px ${alpha(theme.colors.warning, dark ? 0.5 : 0.3)}`;
  return `0 0 40px ${alpha(theme.colors.accent, dark ? 0.3 : 0.15)}`;
}

function iconColor(state: ButtonState, hovered: boolean): string {
  if (state === 'connected') return theme.colors.success;
  if (state === 'connecting') return theme.colors.warning;
  return hovered ? theme.colors.accent : theme.colors.text.secondary;
}

export function ConnectButton({ state, onRelease }: { state: ButtonState; onRelease: () => void }) {
  const { _ } = useI18n();
  const size = getButtonSize(useWindowSize());
  const [hovered, setHovered] = useState(false);
  const [pressed, setPressed] = useState(false);
  const [errorLine, setErrorLine] = useState(false);
  useEffect(() => watchErrorLine(state, setErrorLine), [state]);

  const pulsing = state === 'connecting' || state === 'connected' || hovered;
  const dark = theme.isDark;
  const disc = state === 'connecting' ? (dark ? 'rgba(50, 45, 35, 0.8)' : 'rgba(255, 250, 240, 0.9)') : dark ? 'rgba(35, 35, 50, 0.75)' : 'rgba(245, 242, 255, 0.9)';
  const rimShadow =
    state === 'connected' ? `0 0 15px ${theme.colors.success}` : state === 'connecting' ? `0 0 10px ${theme.colors.warning}` : hovered ? `0 0 15px ${theme.colors.accent}` : 'none';
  const innerTint = state === 'connected' ? 'rgba(76, 175, 80, 0.12)' : state === 'connecting' ? 'rgba(255, 193, 7, 0.12)' : hovered ? 'rgba(140, 92, 245, 0.12)' : 'transparent';
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
      <div
        role="button"
        aria-label={_('Connect to VPN')}
        tabIndex={0}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => (setHovered(false), setPressed(false))}
        onPointerDown={() => setPressed(true)}
        onPointerUp={() => {
          setPressed(false);
          onRelease();
        }}
        onKeyDown={(event) => (event.key === 'Enter' || event.key === ' ') && onRelease()}
        style={{
          position: 'relative',
          width: '104%',
          marginLeft: '-2%',
          height: size + 60,
          marginTop: 20,
          marginBottom: 25,
          borderTopLeftRadius: 80,
          borderTopRightRadius: 80,
          cursor: 'pointer',
        }}
      >
        <div style={{ ...circle(size + 60), boxShadow: glow(state) }} />
        <div
          className={pulsing ? 'halvane-pulse' : undefined}
          style={{ ...circle(size + 60), border: `2px solid ${iconColor(state, hovered)}`, opacity: pulsing ? undefined : 0 }}
        />
        <div style={{ ...circle(size + 60), border: `1px solid ${theme.colors.separator}`, backdropFilter: 'blur(12px)', boxShadow: rimShadow }} />
        <div style={{ ...circle(size + 30), border: `1px solid ${theme.colors.separator}`, backdropFilter: 'blur(16px)', background: innerTint }} />
        <div
          data-state={state}
          style={{
            ...circle(size - 15),
            background: disc,
            transform: `translate(-50%, -50%) scale(${hovered || pressed ? 1.02 : 1})`,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <Icon name="power" size={0.4 * size} color={iconColor(state, hovered)} style={{ opacity: 0.95 }} />
        </div>
      </div>
      {errorLine && (
        <div role="status" style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 18 }}>
          <Icon name="shield-off-outline" size={22} color={theme.colors.error} />
          <span style={{ fontFamily: fontFamily(500), fontSize: 14, letterSpacing: 0.3, color: theme.colors.error }}>{_('Backend not connected')}</span>
        </div>
      )}
    </div>
  );
}

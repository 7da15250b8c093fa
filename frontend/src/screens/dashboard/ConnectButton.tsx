// The dashboard's large round button: its look follows the connection state; under it, after
// five seconds without the daemon link, the line "Backend not connected". Its glows are painted
// once (RingGlow); its pulse steps with the page's frame loop inside a box of its own, so its
// growth changes nothing around it.
import { useEffect, useRef, useState, type CSSProperties } from 'react';

import { frameLoop, untilNextFrameStep } from '../../components/frameLoop';
import { Icon } from '../../components/Icon';
import { RingGlow } from '../../components/RingGlow';
import { useI18n } from '../../i18n/I18nProvider';
import { useWindowSize } from '../../navigation/useWindowSize';
import { alpha } from '../../theme/colorHelpers';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';
import { watchErrorLine, type ButtonState } from './buttonState';
import { getButtonSize } from './format';
import { pulseAt, PULSE_GROWTH, RESTING_PULSE, type PulsePose } from './pulse';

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

interface Shadow {
  blur: number;
  colour: string;
}

function glow(state: ButtonState): Shadow {
  const dark = theme.isDark;
  if (state === 'connected') return { blur: 50, colour: alpha(theme.colors.success, dark ? 0.7 : 0.4) };
  if (state === 'connecting') return { blur: 45, colour: alpha(theme.colors.warning, dark ? 0.5 : 0.3) };
  return { blur: 40, colour: alpha(theme.colors.accent, dark ? 0.3 : 0.15) };
}

function rimShadow(state: ButtonState, hovered: boolean): Shadow | null {
  if (state === 'connected') return { blur: 15, colour: theme.colors.success };
  if (state === 'connecting') return { blur: 10, colour: theme.colors.warning };
  return hovered ? { blur: 15, colour: theme.colors.accent } : null;
}

const placed = (pose: PulsePose) => ({ transform: `translate(-50%, -50%) scale(${pose.scale})`, opacity: String(pose.opacity) });

// Steps the halo while `pulsing`; at rest it stays at scale 1, opacity 0.
function usePulse(pulsing: boolean) {
  const halo = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const element = halo.current;
    if (!element) return;
    if (!pulsing) {
      Object.assign(element.style, placed(RESTING_PULSE));
      return;
    }
    let start: number | null = null;
    return frameLoop().add((now) => {
      start ??= now;
      Object.assign(element.style, placed(pulseAt(now - start)));
      return untilNextFrameStep(now);
    });
  }, [pulsing]);
  return halo;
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
  const halo = usePulse(pulsing);
  const outer = glow(state);
  const rim = rimShadow(state, hovered);
  const haloBox = Math.ceil((1 + PULSE_GROWTH) * (size + 60)) + 2;
  const dark = theme.isDark;
  const disc = state === 'connecting' ? (dark ? 'rgba(50, 45, 35, 0.8)' : 'rgba(255, 250, 240, 0.9)') : dark ? 'rgba(35, 35, 50, 0.75)' : 'rgba(245, 242, 255, 0.9)';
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
        <RingGlow diameter={size + 60} blur={outer.blur} colour={outer.colour} />
        <div style={{ ...circle(haloBox), overflow: 'hidden', pointerEvents: 'none' }}>
          <div ref={halo} style={{ ...circle(size + 60), border: `2px solid ${iconColor(state, hovered)}`, ...placed(RESTING_PULSE) }} />
        </div>
        {rim && <RingGlow diameter={size + 60} blur={rim.blur} colour={rim.colour} />}
        <div style={{ ...circle(size + 60), border: `1px solid ${theme.colors.separator}`, backdropFilter: 'blur(12px)' }} />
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

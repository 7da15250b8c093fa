// One-time-code verification (route "OTP"): four code cells, a count-down before a new code may
// be asked for, and the button that sends the code.
import { useEffect, useMemo, useRef, useState } from 'react';

import { BackendStateStore } from '../../api/BackendStateStore';
import { GradientButton } from '../../components/GradientButton';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { navigation, useNavigatorStore } from '../../navigation/navigator';
import { useWindowSize } from '../../navigation/useWindowSize';
import { alpha } from '../../theme/colorHelpers';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';
import { FormatTimeShort } from '../dashboard/format';
import { createOtpCountdown, OTP_SECONDS } from './otpCountdown';

const CELLS = 4;

export function OtpCellInput({ cellWidth, onChange, clearSignal }: { cellWidth: number; onChange: (code: string) => void; clearSignal: number }) {
  const [cells, setCells] = useState<string[]>(Array(CELLS).fill(''));
  const inputs = useRef<(HTMLInputElement | null)[]>([]);
  useEffect(() => {
    setCells(Array(CELLS).fill(''));
    inputs.current[0]?.focus();
  }, [clearSignal]);
  const update = (next: string[]) => {
    setCells(next);
    onChange(next.join(''));
  };
  return (
    <div style={{ display: 'flex', justifyContent: 'center', margin: '24px 0' }}>
      {cells.map((cell, i) => (
        <input
          key={i}
          ref={(element) => {
            inputs.current[i] = element;
          }}
          value={cell}
          inputMode="numeric"
          maxLength={1}
          aria-label={`code ${i + 1}`}
          onFocus={() => cells.every((value) => value === '') && i > 0 && inputs.current[0]?.focus()}
          onChange={(event) => {
            const char = event.target.value.slice(-1);
            if (!/^[A-Za-z0-9]$/.test(char)) return;
            update(cells.map((value, at) => (at === i ? char : value)));
            if (i < CELLS - 1) setTimeout(() => inputs.current[i + 1]?.focus(), 10);
          }}
          onKeyDown={(event) => {
            if (event.key !== 'Backspace') return;
            event.preventDefault();
            if (cell) update(cells.map((value, at) => (at === i ? '' : value)));
            else if (i > 0) {
              update(cells.map((value, at) => (at === i - 1 ? '' : value)));
              inputs.current[i - 1]?.focus();
            }
          }}
          style={{
            width: cellWidth,
            height: 60,
            margin: 6,
            boxSizing: 'border-box',
            border: `2px solid ${theme.colors.border.primary}`,
            borderRadius: 14,
            background: cell ? alpha(theme.colors.accent, 0.05) : theme.colors.background.secondary,
            color: theme.colors.text.primary,
            fontSize: 26,
            fontFamily: fontFamily(600),
            textAlign: 'center',
            outlineColor: theme.colors.accent,
          }}
        />
      ))}
    </div>
  );
}

export function Otp() {
  const { _ } = useI18n();
  const { width } = useWindowSize();
  const params = useNavigatorStore((state) => state.stack.at(-1)?.params) as { email?: string } | undefined;
  const [remaining, setRemaining] = useState(OTP_SECONDS);
  const [code, setCode] = useState('');
  const [isValid, setValid] = useState(false);
  const [clearSignal, setClearSignal] = useState(0);
  const countdown = useMemo(() => createOtpCountdown(setRemaining), []);
  useEffect(() => () => countdown.stop(), [countdown]);
  const column = Math.min(width, 600);
  const cellWidth = Math.max(50, Math.min(56, (column - 240) / 4));

  const resend = () => {
    const requester = BackendStateStore.getOTPAuthentificator();
    if (!requester) return;
    countdown.resend(() => {
      setClearSignal((n) => n + 1);
      void BackendStateStore.createOTPSession(requester.reason, requester.email ?? -1);
    });
  };
  const verify = async () => {
    const requester = BackendStateStore.getOTPAuthentificator();
    if (!requester) return;
    const [ok] = (await BackendStateStore.validateOTPSession(String(BackendStateStore.getOTPSession() ?? ''), code)) as unknown[];
    if (ok) {
      if (requester.reason === 'forgot_password') navigation.navigate('Dashboard');
    } else setValid(false);
  };
  return (
    <StarfieldBackground background="false">
      <div style={{ maxWidth: column, margin: '0 auto', padding: '82px 20px 70px', boxSizing: 'border-box', color: theme.colors.text.primary, fontFamily: fontFamily(400), textAlign: 'center' }}>
        <h1 style={{ marginTop: 10, fontSize: 28, fontWeight: 400 }}>{_('Verification')}</h1>
        <p style={{ color: theme.colors.text.secondary }}>{_('We have sent the OTP code to the email "%s"', [params?.email ?? ''])}</p>
        <OtpCellInput
          cellWidth={cellWidth}
          clearSignal={clearSignal}
          onChange={(next) => {
            if (next.length === CELLS) {
              setCode(next);
              setValid(true);
            }
          }}
        />
        <p style={{ color: theme.colors.text.secondary }}>{_("Didn't receive code?")}</p>
        <p role="button" tabIndex={0} onClick={resend} style={{ cursor: 'pointer', color: theme.colors.accent }}>
          {_('Resend code')}
          {remaining > 0 ? ` (${FormatTimeShort(remaining)})` : ''}
        </p>
        <GradientButton title={_('Send verification Code')} valid={isValid} onPress={() => void verify()} style={{ width: '100%' }} />
      </div>
    </StarfieldBackground>
  );
}

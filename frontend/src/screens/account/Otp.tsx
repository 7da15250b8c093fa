// One-time-code verification (route "OTP"): four code cells, a count-down before a new code may
// be asked for, and the button that sends the code. The e-mail named is the route's, else the one
// the code was requested for.
import { useEffect, useMemo, useRef, useState } from 'react';

import { BackendStateStore } from '../../api/BackendStateStore';
import { GradientButton } from '../../components/GradientButton';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { navigation, useNavigatorStore } from '../../navigation/navigator';
import { useWindowSize } from '../../navigation/useWindowSize';
import { otpStyles } from '../../theme/styles';
import { typography } from '../../theme/typography';
import { inputWrapperStyles } from '../../theme/uiStyles';
import { FormatTimeShort } from '../dashboard/format';
import { createOtpCountdown, OTP_SECONDS } from './otpCountdown';

const CELLS = 4;

export function OtpCellInput({ cellWidth, onChange, clearSignal }: { cellWidth: number; onChange: (code: string) => void; clearSignal: number }) {
  const [cells, setCells] = useState<string[]>(Array(CELLS).fill(''));
  const [focused, setFocused] = useState<number | null>(null);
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
    <div style={otpStyles.cells}>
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
          onFocus={() => {
            setFocused(i);
            if (cells.every((value) => value === '') && i > 0) inputs.current[0]?.focus();
          }}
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
          onBlur={() => setFocused(null)}
          style={{
            ...inputWrapperStyles.input,
            ...otpStyles.cell,
            ...(cell ? otpStyles.cellFilled : {}),
            ...(focused === i ? inputWrapperStyles.focused : {}),
            width: cellWidth,
          }}
        />
      ))}
    </div>
  );
}

// "Resend code": while the count-down runs, only its time, as a hint; at 0, the button.
export function ResendLine({ remaining, onPress }: { remaining: number; onPress: () => void }) {
  const { _ } = useI18n();
  if (remaining > 0) return <p style={otpStyles.countdown}>{`${_('Resend code')} (${FormatTimeShort(remaining)})`}</p>;
  return (
    <p role="button" tabIndex={0} onClick={onPress} style={otpStyles.resend}>
      {_('Resend code')}
    </p>
  );
}

export function Otp() {
  const { _ } = useI18n();
  const { width } = useWindowSize();
  const params = useNavigatorStore((state) => state.stack.at(-1)?.params) as { email?: string } | undefined;
  const email = params?.email || BackendStateStore.getOTPAuthentificator()?.email || '';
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
      <div style={{ ...otpStyles.column, maxWidth: column }}>
        <h1 style={{ ...typography.h1, ...otpStyles.title }}>{_('Verification')}</h1>
        <p style={otpStyles.text}>{_('We have sent the OTP code to the email "%s"', [email])}</p>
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
        <p style={otpStyles.text}>{_("Didn't receive code?")}</p>
        <ResendLine remaining={remaining} onPress={resend} />
        <GradientButton title={_('Send verification Code')} valid={isValid} onPress={() => void verify()} style={otpStyles.button} />
      </div>
    </StarfieldBackground>
  );
}

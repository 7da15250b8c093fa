// Onboarding's step bars: the current one long in the accent colour.
import { alpha } from '../theme/colorHelpers';
import { theme } from '../theme/theme';

export function stepBars(total: number, current: number): { width: number; color: string }[] {
  return Array.from({ length: Math.max(0, total) }, (_, i) =>
    i === current ? { width: 32, color: theme.colors.accent } : { width: 16, color: alpha(theme.colors.text.secondary, 0.3) },
  );
}

export function StepDots({ total, current }: { total: number; current: number }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'row', gap: 6, marginTop: 20, justifyContent: 'center' }}>
      {stepBars(total, current).map((bar, i) => (
        <div key={i} data-step={i} style={{ width: bar.width, height: 6, borderRadius: 3, backgroundColor: bar.color }} />
      ))}
    </div>
  );
}

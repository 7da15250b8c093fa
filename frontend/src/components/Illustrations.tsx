// Onboarding's illustrations: an icon in two rings.
import type { ReactNode } from 'react';

import { alpha } from '../theme/colorHelpers';
import { theme } from '../theme/theme';
import { Icon, type IconName } from './Icon';

function Rings({ icon, children }: { icon: IconName; children?: ReactNode }) {
  const c = theme.colors;
  return (
    <div
      style={{
        width: 180,
        height: 180,
        borderRadius: 90,
        border: `1.5px solid ${c.accent}`,
        boxSizing: 'border-box',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        margin: '0 auto',
      }}
    >
      <div
        style={{
          position: 'relative',
          width: 150,
          height: 150,
          borderRadius: 75,
          border: `1px solid ${alpha(c.text.secondary, 0.2)}`,
          boxSizing: 'border-box',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <Icon name={icon} size={120} color={c.text.primary} />
        {children}
      </div>
    </div>
  );
}

export const ShieldIcon = () => <Rings icon="shield-lock-outline" />;
export const ServerIcon = () => <Rings icon="server-network" />;
export const GlobeIcon = () => (
  <Rings icon="earth">
    <div
      style={{
        position: 'absolute',
        right: -2,
        bottom: -2,
        width: 28,
        height: 28,
        borderRadius: 14,
        backgroundColor: theme.colors.accent,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <Icon name="check-bold" size={16} color="#ffffff" />
    </div>
  </Rings>
);

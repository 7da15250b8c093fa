// The server list's grouping choice: "smart" or "category".
import { useState } from 'react';

import { useI18n } from '../../i18n/I18nProvider';
import { GlassPanel } from '../../components/GlassPanel';
import { groupButtonStyles } from '../../theme/uiStyles';

const OPTIONS = [
  { value: 'smart', label: 'Smart' },
  { value: 'category', label: 'Category' },
] as const;

export type ServerGrouping = (typeof OPTIONS)[number]['value'];

export function ServerGroupSelector({ grouping, setGrouping }: { grouping: string; setGrouping: (grouping: ServerGrouping) => void }) {
  const { _ } = useI18n();
  const [hovered, setHovered] = useState<string | null>(null);
  return (
    <GlassPanel intensity={20} style={groupButtonStyles.row} innerStyle={{ display: 'flex', flexDirection: 'row', width: '100%' }}>
      {OPTIONS.map((option, i) => (
        <div
          key={option.value}
          role="tab"
          tabIndex={0}
          aria-selected={grouping === option.value}
          onPointerDown={() => setGrouping(option.value)}
          onPointerEnter={() => setHovered(option.value)}
          onPointerLeave={() => setHovered(null)}
          onFocus={() => setHovered(option.value)}
          onBlur={() => setHovered(null)}
          style={{
            ...groupButtonStyles.cell,
            ...(hovered === option.value ? groupButtonStyles.hovered : {}),
            ...(grouping === option.value ? groupButtonStyles.selected : {}),
            borderRadius: i === 0 ? '15px 0 0 15px' : '0 15px 15px 0',
          }}
        >
          {_(option.label)}
        </div>
      ))}
    </GlassPanel>
  );
}

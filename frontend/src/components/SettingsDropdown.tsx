// The settings screen's dropdown: a trigger with the chosen entry, and a modal list to choose from.
// The list is drawn into the page's body: inside a glass section (a backdrop filter) a fixed layer
// would be held to the section's box instead of the window.
import { useEffect, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';

import { useI18n } from '../i18n/I18nProvider';
import { alpha } from '../theme/colorHelpers';
import { fontFamily } from '../theme/scales';
import { theme } from '../theme/theme';
import { Icon } from './Icon';

export interface DropdownEntry {
  id: string | number;
  name: string;
}

export function SettingsDropdown({
  data = [],
  selected = '',
  defaultText = 'Select...',
  title = '',
  onSelect = () => {},
  dropDownWidth = '100%',
  dropDownStyle,
  fontSize = 16,
  fontColor = theme.colors.text.primary,
  fontFamily: family = fontFamily(400),
  animationType = 'fade',
}: {
  data?: DropdownEntry[];
  selected?: string | number;
  defaultText?: string;
  title?: string;
  onSelect?: (entry: DropdownEntry) => void;
  dropDownWidth?: number | string;
  dropDownStyle?: CSSProperties;
  fontSize?: number;
  fontColor?: string;
  fontFamily?: string;
  animationType?: 'fade' | 'slide' | 'none';
  transparent?: boolean;
  alignList?: string;
}) {
  const { _ } = useI18n();
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<{ id: string | number; name?: string; picked: boolean }>({ id: selected, picked: false });
  useEffect(() => {
    setChosen((current) => (current.picked ? current : { id: selected, picked: false }));
  }, [selected]);
  const name = chosen.name ?? data.find((entry) => entry.id === chosen.id)?.name;
  const c = theme.colors;
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && setOpen(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
  return (
    <div style={{ width: dropDownWidth, display: 'flex', justifyContent: 'flex-end', ...dropDownStyle }}>
      <div
        role="button"
        tabIndex={0}
        onClick={() => setOpen(true)}
        style={{
          display: 'flex',
          alignItems: 'center',
          padding: '8px 12px',
          minHeight: 32,
          boxSizing: 'border-box',
          borderRadius: 8,
          border: `1px solid ${c.surface.glassBorder}`,
          cursor: 'pointer',
          maxWidth: '100%',
        }}
      >
        <span style={{ fontSize, color: fontColor, fontFamily: family, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {name ?? defaultText}
          {'  '}
        </span>
        <Icon name="chevron-down" size={fontSize} color={fontColor} />
      </div>
      {open &&
        createPortal(
          <div
            role="dialog"
            onClick={() => setOpen(false)}
            style={{
              position: 'fixed',
              inset: 0,
              zIndex: 100,
              background: 'rgba(0, 0, 0, 0.7)',
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              animation: animationType === 'none' ? undefined : 'halvane-fade-in 0.2s ease-out',
            }}
          >
            <div
              onClick={(event) => event.stopPropagation()}
              style={{
                width: '85%',
                maxHeight: '80%',
                display: 'flex',
                flexDirection: 'column',
                backgroundColor: c.surface.overlay,
                borderRadius: 20,
                border: `1px solid ${c.separatorStrong}`,
                boxShadow: '0 12px 40px rgba(0, 0, 0, 0.45)',
                overflow: 'hidden',
              }}
            >
              {title !== '' && (
                <div style={{ padding: 16, textAlign: 'center', fontFamily: fontFamily(600), fontSize: 16, color: c.text.primary, background: c.surface.card }}>
                  {title}
                </div>
              )}
              <div style={{ overflowY: 'auto' }}>
                {data.map((entry) => {
                  const active = entry.id === chosen.id;
                  return (
                    <div
                      key={entry.id}
                      role="option"
                      aria-selected={active}
                      onClick={() => {
                        setOpen(false);
                        setChosen({ id: entry.id, name: entry.name, picked: true });
                        onSelect(entry);
                      }}
                      style={{
                        position: 'relative',
                        height: 50,
                        padding: '0 16px',
                        display: 'flex',
                        alignItems: 'center',
                        borderBottom: `1px solid ${c.separator}`,
                        backgroundColor: active ? alpha(c.accent, 0.15) : undefined,
                        fontSize: 16,
                        fontFamily: family,
                        color: c.text.primary,
                        cursor: 'pointer',
                      }}
                    >
                      {entry.name}
                      {active && <Icon name="check" size={20} color={c.accent} style={{ position: 'absolute', right: 16, top: 14 }} />}
                    </div>
                  );
                })}
              </div>
              <div
                role="button"
                onClick={() => setOpen(false)}
                style={{ padding: 14, textAlign: 'center', fontFamily: fontFamily(600), fontSize: 16, color: c.text.secondary, background: c.surface.card, cursor: 'pointer' }}
              >
                {_('Close')}
              </div>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}

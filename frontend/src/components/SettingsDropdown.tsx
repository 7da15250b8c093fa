// The settings screen's dropdown: a trigger with the chosen entry, and a modal list to choose from.
// The list is drawn into the page's body: inside a glass section (a backdrop filter) a fixed layer
// would be held to the section's box instead of the window.
import { useEffect, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';

import { useI18n } from '../i18n/I18nProvider';
import { fontFamily } from '../theme/scales';
import { dropdownStyle } from '../theme/settingsStyles';
import { theme } from '../theme/theme';
import { dropdownStyles } from '../theme/uiStyles';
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
        style={dropdownStyle.trigger}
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
              ...dropdownStyles.overlay,
              animation: animationType === 'none' ? undefined : 'halvane-fade-in 0.2s ease-out',
            }}
          >
            <div
              onClick={(event) => event.stopPropagation()}
              style={dropdownStyles.panel}
            >
              {title !== '' && (
                <div style={dropdownStyles.title}>
                  {title}
                </div>
              )}
              <div style={dropdownStyles.list}>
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
                      style={{ ...dropdownStyles.option, ...(active ? dropdownStyles.optionSelected : {}), fontFamily: family }}
                    >
                      {entry.name}
                      {active && <Icon name="check" size={20} color={theme.colors.accent} style={dropdownStyles.check} />}
                    </div>
                  );
                })}
              </div>
              <div
                role="button"
                onClick={() => setOpen(false)}
                style={dropdownStyles.close}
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

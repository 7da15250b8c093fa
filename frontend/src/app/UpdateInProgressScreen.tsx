// The screen shown while the program downloads an application update.
import { useEffect } from 'react';

import { useI18n } from '../i18n/I18nProvider';
import { useAppStore } from '../stores';
import { fontFamily } from '../theme/scales';
import { theme } from '../theme/theme';
import { followUpdateProgress } from './gate';

export const clampProgress = (progress: number) => Math.max(0, Math.min(100, progress));

export function ProgressBar({ progress }: { progress: number }) {
  const value = clampProgress(progress);
  const c = theme.colors;
  return (
    <div style={{ width: '100%' }}>
      <div style={{ height: 30, width: '100%', boxSizing: 'border-box', border: `1px solid ${c.text.secondary}`, borderRadius: 5, padding: 2 }}>
        <div style={{ height: '100%', width: `${value}%`, backgroundColor: c.accent, borderRadius: 3 }} />
      </div>
      <div style={{ textAlign: 'right', fontFamily: fontFamily(200), fontSize: 12, lineHeight: '20px', letterSpacing: 0.15, color: c.text.secondary }}>
        {`Progress: ${value} %`}
      </div>
    </div>
  );
}

export function UpdateInProgressScreen({ text, p }: { text?: string; p?: string }) {
  const { _ } = useI18n();
  const progress = useAppStore((state) => state.updateProgress);
  useEffect(() => followUpdateProgress(), []);
  const c = theme.colors;
  return (
    <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', padding: 24, gap: 16, backgroundColor: c.background.primary }}>
      <h2 style={{ fontFamily: fontFamily(500), fontWeight: 500, fontSize: 20, color: c.text.primary, margin: 0, textAlign: 'center' }}>{text ?? _('Update in Progress')}</h2>
      <p style={{ fontFamily: fontFamily(300), fontSize: 16, color: c.text.secondary, margin: 0, textAlign: 'center' }}>
        {p ?? _('Please wait while we download the Update')}
      </p>
      <ProgressBar progress={progress} />
      {progress > 60 && (
        <p style={{ fontFamily: fontFamily(300), fontSize: 14, color: c.text.secondary, margin: 0, textAlign: 'center' }}>
          {_('Upon download completion, the app will automatically restart')}
        </p>
      )}
    </div>
  );
}

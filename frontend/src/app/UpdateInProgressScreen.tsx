// The screen shown while the program downloads an application update.
import { useEffect } from 'react';

import { useI18n } from '../i18n/I18nProvider';
import { useAppStore } from '../stores';
import { updateStyles } from '../theme/styles';
import { followUpdateProgress } from './gate';

export const clampProgress = (progress: number) => Math.max(0, Math.min(100, progress));

export function ProgressBar({ progress }: { progress: number }) {
  const value = clampProgress(progress);
  return (
    <div style={updateStyles.bar}>
      <div style={updateStyles.track}>
        <div style={{ ...updateStyles.fill, width: `${value}%` }} />
      </div>
      <div style={updateStyles.figure}>{`Progress: ${value} %`}</div>
    </div>
  );
}

export function UpdateInProgressScreen({ text, p }: { text?: string; p?: string }) {
  const { _ } = useI18n();
  const progress = useAppStore((state) => state.updateProgress);
  useEffect(() => followUpdateProgress(), []);
  return (
    <div style={updateStyles.screen}>
      <h2 style={updateStyles.title}>{text ?? _('Update in Progress')}</h2>
      <p style={updateStyles.text}>{p ?? _('Please wait while we download the Update')}</p>
      <ProgressBar progress={progress} />
      {progress > 60 && <p style={updateStyles.note}>{_('Upon download completion, the app will automatically restart')}</p>}
    </div>
  );
}

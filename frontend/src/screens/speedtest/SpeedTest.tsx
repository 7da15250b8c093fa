// The speed test: the gauge, the play / pause / stop button, the three result cards and the
// leaderboard.
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';

import { Icon } from '../../components/Icon';
import { SpeedGauge } from '../../components/SpeedGauge';
import { gaugeValue } from '../../components/speedGauge';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { layout } from '../../theme/layoutStyles';
import { leaderboardStyles, speedtestColors, speedtestStyles } from '../../theme/styles';
import { popupStyles } from '../../theme/uiStyles';
import { theme } from '../../theme/theme';
import { loadScores, scoreDate, type Score } from './scores';
import type { RunState } from './speedTestRun';
import { speedTestSession } from './speedTestSession';
import { createSpringValue } from './springValue';

const REST = 0.007;

function phaseLabel(state: RunState): string {
  if (state.paused) return 'Paused';
  return { idle: '', download: 'Download', upload: 'Upload', ping: 'Testing Ping', done: 'Complete' }[state.phase];
}

function ResultCard({ label, value, unit, color }: { label: string; value: string; unit: string; color: string }) {
  const { _ } = useI18n();
  return (
    <div style={speedtestStyles.card}>
      <div style={{ ...speedtestStyles.cardLabel, color }}>{_(label)}</div>
      <div data-result={label} style={speedtestStyles.cardValue}>{value}</div>
      <div style={speedtestStyles.cardUnit}>{_(unit)}</div>
    </div>
  );
}

export function TrophyButton({ onPress }: { onPress: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button aria-label="Top Scores" onClick={onPress} onPointerEnter={() => setHovered(true)} onPointerLeave={() => setHovered(false)} style={speedtestStyles.trophy}>
      <Icon name="trophy-outline" size={28} color={hovered ? speedtestColors.gold : theme.colors.text.secondary} />
    </button>
  );
}

function rankMark(rank: number) {
  if (rank === 1) return <Icon name="trophy" size={18} color={speedtestColors.gold} />;
  if (rank === 2) return <Icon name="medal" size={18} color={speedtestColors.silver} />;
  if (rank === 3) return <Icon name="medal-outline" size={18} color={speedtestColors.bronze} />;
  return rank;
}

export function LeaderboardModal({ visible, onClose, scores }: { visible: boolean; onClose: () => void; scores: Score[] }) {
  const { _ } = useI18n();
  if (!visible) return null;
  const cell = leaderboardStyles.cell;
  return (
    <div onClick={onClose} style={{ ...popupStyles.overlay, animation: 'halvane-fade-in 200ms' }}>
      <div onClick={(event) => event.stopPropagation()} style={{ ...popupStyles.box, ...leaderboardStyles.box }}>
        <div style={leaderboardStyles.header}>
          <Icon name="trophy" size={26} color={speedtestColors.gold} />
          <div>
            <div style={leaderboardStyles.title}>{_('Top Scores')}</div>
            <div style={leaderboardStyles.subtitle}>{_('Personal Best')}</div>
          </div>
        </div>
        {scores.length === 0 ? (
          <div style={leaderboardStyles.empty}>
            <Icon name="gauge-empty" size={40} color={theme.colors.text.secondary} />
            <div>{_('No scores yet')}</div>
          </div>
        ) : (
          <table style={leaderboardStyles.table}>
            <thead>
              <tr style={leaderboardStyles.headRow}>
                <th style={cell}>#</th>
                <th style={cell}>{_('Date')}</th>
                <th style={cell}>DL</th>
                <th style={cell}>UL</th>
                <th style={cell}>{_('Ping')}</th>
              </tr>
            </thead>
            <tbody>
              {scores.map((score, i) => (
                <tr key={score.id} style={leaderboardStyles.row}>
                  <td style={cell}>{rankMark(i + 1)}</td>
                  <td style={cell}>
                    {scoreDate(score.date)}
                    <div style={leaderboardStyles.detail}>{`${score.protocol}${score.ip ? `, ${score.ip}` : ''}`}</div>
                  </td>
                  <td style={cell}>{`${score.download.toFixed(1)} ${_('Mbps')} DL`}</td>
                  <td style={cell}>{`${score.upload.toFixed(1)} ${_('Mbps')} UL`}</td>
                  <td style={cell}>{`${score.ping} ${_('ms')}`}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <button onClick={onClose} style={popupStyles.button}>
          {_('Close')}
        </button>
      </div>
    </div>
  );
}

export function SpeedTestScreen() {
  const { _ } = useI18n();
  const gauge = useMemo(() => createSpringValue(REST), []);
  const run = speedTestSession();
  const state = useStore(run.store);
  const [board, setBoard] = useState<Score[] | null>(null);
  useEffect(() => () => (run.leave(), gauge.stop()), [run, gauge]);
  useEffect(() => {
    if (state.speed > 0) gauge.springTo(gaugeValue(state.speed), 120, 12);
    else gauge.springTo(REST, 80, 14);
  }, [state.speed, gauge]);
  useEffect(() => {
    if (state.phase !== 'done') return;
    const timer = setTimeout(() => run.fadeEnded(), 5000);
    return () => clearTimeout(timer);
  }, [state.phase, run]);
  const icon = !state.running ? 'play' : state.paused ? 'stop' : 'pause';
  const beating = state.running && !state.paused;
  return (
    <StarfieldBackground background="false">
      <div style={{ ...layout.scroll, padding: '82px 16px 70px' }}>
        <div style={speedtestStyles.column}>
          <div style={{ alignSelf: 'flex-end' }}>
            <TrophyButton onPress={() => void loadScores().then(setBoard)} />
          </div>
          <SpeedGauge speed={state.speed} animValue={gauge} />
          <div
            data-testid="phase"
            style={{
              ...speedtestStyles.phase,
              animation: state.phase === 'done' ? 'halvane-fade-out 5000ms cubic-bezier(0.25, 0.1, 0.25, 1) forwards' : undefined,
            }}
          >
            {state.noServer ? _('No speed test server available') : phaseLabel(state) && _(phaseLabel(state))}
          </div>
          <button
            aria-label={icon}
            data-testid="speedtest-button"
            onClick={() => void run.press()}
            className={beating ? 'halvane-beat' : undefined}
            style={{ ...speedtestStyles.button, ...(beating ? speedtestStyles.buttonBeating : {}) }}
          >
            <Icon name={icon} size={36} color={theme.colors.text.primary} />
          </button>
          <div style={speedtestStyles.results}>
            <ResultCard label="Download" value={state.download === null ? '--' : state.download.toFixed(1)} unit="Mbps" color={speedtestColors.download} />
            <ResultCard label="Upload" value={state.upload === null ? '--' : state.upload.toFixed(1)} unit="Mbps" color={speedtestColors.upload} />
            <ResultCard label="Ping" value={state.ping === null ? '--' : String(Math.round(state.ping))} unit="ms" color={speedtestColors.ping} />
          </div>
        </div>
      </div>
      <LeaderboardModal visible={board !== null} onClose={() => setBoard(null)} scores={board ?? []} />
    </StarfieldBackground>
  );
}

// The speed test's semicircular gauge; it draws again whenever the animated value moves.
import { useEffect, useState } from 'react';

import { useI18n } from '../i18n/I18nProvider';
import { fontFamily } from '../theme/scales';
import { theme } from '../theme/theme';
import { arcPath, bands, CENTRE, GAUGE_VIEW, LABEL_RADIUS, litBands, pointAt, shownSpeed, speedColor, speedText, ticks } from './speedGauge';

export interface AnimatedValue {
  value: number;
  addListener(listener: (value: number) => void): () => void;
}

export function SpeedGauge({ speed, animValue, isDark = theme.isDark }: { speed: number; animValue: AnimatedValue; isDark?: boolean }) {
  const { _ } = useI18n();
  const [value, setValue] = useState(animValue.value);
  useEffect(() => {
    setValue(animValue.value);
    return animValue.addListener(setValue);
  }, [animValue]);
  const colour = speedColor(speed);
  const track = isDark ? 'rgba(255,255,255,0.06)' : 'rgba(160,145,210,0.08)';
  const tickColour = isDark ? 'rgba(255,255,255,0.2)' : 'rgba(100,80,160,0.15)';
  const labelColour = isDark ? 'rgba(255,255,255,0.35)' : 'rgba(100,80,160,0.3)';
  const ring = isDark ? 'rgba(255,255,255,0.12)' : 'rgba(160,145,210,0.12)';
  return (
    <div style={{ position: 'relative', width: GAUGE_VIEW.width, height: GAUGE_VIEW.height }}>
      <svg width={GAUGE_VIEW.width} height={GAUGE_VIEW.height} viewBox={`${GAUGE_VIEW.x} ${GAUGE_VIEW.y} ${GAUGE_VIEW.width} ${GAUGE_VIEW.height}`}>
        <path d={arcPath(121, 180, 360)} stroke={track} strokeWidth={18} strokeLinecap="round" fill="none" />
        {bands().map((band) => (
          <path key={band.from} d={arcPath(121, band.from, band.to)} stroke={band.color} strokeOpacity={0.15} strokeWidth={18} strokeLinecap="round" fill="none" />
        ))}
        {litBands(value).map((band) =>
          band.to > band.from ? (
            <path key={`lit${band.from}`} d={arcPath(121, band.from, band.to)} stroke={band.color} strokeWidth={18} strokeLinecap="round" fill="none" />
          ) : null,
        )}
        {ticks().map((tick) => {
          const inner = pointAt(132, tick.angle);
          const outer = pointAt(tick.long ? 144 : 138, tick.angle);
          const label = pointAt(LABEL_RADIUS, tick.angle);
          return (
            <g key={tick.angle}>
              <line x1={inner.x} y1={inner.y} x2={outer.x} y2={outer.y} stroke={tickColour} strokeWidth={tick.long ? 2 : 1} strokeLinecap="round" />
              {tick.label !== undefined && (
                <text x={label.x} y={label.y} fontSize={10} fontFamily={fontFamily(500)} textAnchor="middle" dominantBaseline="central" fill={labelColour}>
                  {tick.label}
                </text>
              )}
            </g>
          );
        })}
        <circle cx={CENTRE.x} cy={CENTRE.y} r={10} stroke={ring} strokeWidth={2} fill="none" />
        <circle cx={CENTRE.x} cy={CENTRE.y} r={6} fill={colour} />
        <rect
          x={CENTRE.x - 109}
          y={CENTRE.y - 1.5}
          width={105}
          height={3}
          rx={1.5}
          fill={colour}
          transform={`rotate(${180 * Math.max(0, Math.min(1, value))} ${CENTRE.x} ${CENTRE.y})`}
        />
      </svg>
      <div style={{ position: 'absolute', top: 55 - GAUGE_VIEW.y, left: 0, right: 0, textAlign: 'center' }}>
        <div style={{ fontFamily: fontFamily(700), fontSize: 48, lineHeight: '52px', color: theme.colors.text.primary }}>{speedText(shownSpeed(speed, value))}</div>
        <div style={{ fontFamily: fontFamily(500), fontSize: 14, marginTop: -4, color: theme.colors.text.secondary }}>{_('Mbps')}</div>
      </div>
    </div>
  );
}

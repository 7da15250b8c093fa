// The connect button's pulse: the halo's scale goes 1 → 1.2 → 1 while its opacity goes
// 0 → 0.9 → 0.3, each leg 1200 ms, eased linearly and repeated. It is drawn in the steps of the
// page's frame loop that the star field takes too.

export const PULSE_LEG_MS = 1200;
export const PULSE_GROWTH = 0.2;

export interface PulsePose {
  scale: number;
  opacity: number;
}

export const RESTING_PULSE: PulsePose = { scale: 1, opacity: 0 };

export function pulseAt(time: number): PulsePose {
  const cycle = 2 * PULSE_LEG_MS;
  const at = ((time % cycle) + cycle) % cycle;
  if (at < PULSE_LEG_MS) {
    const t = at / PULSE_LEG_MS;
    return { scale: 1 + PULSE_GROWTH * t, opacity: 0.9 * t };
  }
  const t = (at - PULSE_LEG_MS) / PULSE_LEG_MS;
  return { scale: 1 + PULSE_GROWTH * (1 - t), opacity: 0.9 - 0.6 * t };
}

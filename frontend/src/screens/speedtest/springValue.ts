// An animated number that springs towards its target (tension as stiffness, friction as
// damping, unit mass), drawn once per frame; the gauge listens to it.
import type { AnimatedValue } from '../../components/SpeedGauge';

export interface SpringValue extends AnimatedValue {
  springTo(target: number, tension: number, friction: number): void;
  stop(): void;
}

export function createSpringValue(initial: number): SpringValue {
  const listeners = new Set<(value: number) => void>();
  let velocity = 0;
  let frame: number | null = null;
  const spring: SpringValue = {
    value: initial,
    addListener(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    springTo(target, tension, friction) {
      spring.stop();
      let last = performance.now();
      const step = (now: number) => {
        const dt = Math.min((now - last) / 1000, 0.064);
        last = now;
        for (let i = 0; i < 4; i++) {
          const h = dt / 4;
          velocity += (tension * (target - spring.value) - friction * velocity) * h;
          spring.value += velocity * h;
        }
        const settled = Math.abs(target - spring.value) < 1e-4 && Math.abs(velocity) < 1e-3;
        if (settled) {
          spring.value = target;
          velocity = 0;
        }
        for (const listener of listeners) listener(spring.value);
        frame = settled ? null : requestAnimationFrame(step);
      };
      frame = requestAnimationFrame(step);
    },
    stop() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    },
  };
  return spring;
}

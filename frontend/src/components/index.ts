// The shared drawing components.
export { Icon } from './Icon';
export { StarfieldBackground } from './StarfieldBackground';
export { GlassPanel } from './GlassPanel';
export { GradientButton, faceColors } from './GradientButton';
export { LinearGradientView, linearGradient } from './LinearGradientView';
export { StepDots, stepBars } from './StepDots';
export { ShieldIcon, ServerIcon, GlobeIcon } from './Illustrations';
export { SettingsDropdown, type DropdownEntry } from './SettingsDropdown';
export { CountryFlag } from './CountryFlag';
export { SpeedGauge, type AnimatedValue } from './SpeedGauge';
export { MAX_SPEED, speedColor } from './speedGauge';

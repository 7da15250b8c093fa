// Onboarding: two steps with an illustration each, reached only by navigating to its route.
import { useEffect, type ReactNode } from 'react';

import { BackendStateStore } from '../../api';
import { GradientButton } from '../../components/GradientButton';
import { ServerIcon, ShieldIcon } from '../../components/Illustrations';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { StepDots } from '../../components/StepDots';
import { useI18n } from '../../i18n/I18nProvider';
import { navigation } from '../../navigation/navigator';
import { authStore, useAuthStore } from '../../stores';
import { onboardingStyles } from '../../theme/styles';

const STEPS: { illustration: () => ReactNode; heading: string; text: string; button: string; exit: string }[] = [
  {
    illustration: ShieldIcon,
    heading: 'Safe and Secure',
    text: 'We are dedicated to safeguarding your privacy and securing your data every step of the way. Your protection is our priority.',
    button: 'Allow VPN',
    exit: 'Exit',
  },
  {
    illustration: ServerIcon,
    heading: 'Lightning-Fast Global Servers',
    text: 'Experience blazing-fast connections with our top-tier servers located around the globe.',
    button: 'Continue',
    exit: 'Exit',
  },
];

export function OnBoarding() {
  const { _ } = useI18n();
  const stored = useAuthStore((state) => state.onboardingStep);

  useEffect(() => {
    if (BackendStateStore.isLoggedIn()) navigation.reset('Dashboard');
    authStore.getState().resetOnboarding();
    return navigation.onFocus('OnBoarding', () => authStore.getState().resetOnboarding());
  }, []);

  useEffect(() => {
    if (stored >= STEPS.length) {
      authStore.getState().setOnboardingStep(0);
      navigation.reset('Dashboard');
    }
  }, [stored]);

  const index = stored >= 0 && stored < STEPS.length ? stored : 0;
  const step = STEPS[index];
  const Illustration = step.illustration;
  const next = () => {
    if (index === STEPS.length - 1) navigation.navigate('Dashboard');
    else authStore.getState().nextOnboardingStep();
  };
  return (
    <StarfieldBackground>
      <div style={onboardingStyles.column}>
        <div style={onboardingStyles.illustration}>
          <Illustration />
        </div>
        <h1 style={onboardingStyles.heading}>
          {_(step.heading)}
        </h1>
        <p style={onboardingStyles.text}>
          {_(step.text)}
        </p>
        <StepDots total={STEPS.length} current={index} />
        <GradientButton title={_(step.button)} valid onPress={next} style={onboardingStyles.button} />
        <div
          role="button"
          tabIndex={0}
          onClick={() => navigation.navigate('Dashboard')}
          style={onboardingStyles.exit}
        >
          {_(step.exit)}
        </div>
      </div>
    </StarfieldBackground>
  );
}

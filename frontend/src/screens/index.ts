// The screen component of each route.
import type { ComponentType } from 'react';

import { About } from './about/About';
import { OnBoarding } from './onboarding/OnBoarding';

export const SCREENS: Partial<Record<string, ComponentType>> = {
  OnBoarding,
  About,
};

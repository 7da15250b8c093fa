// The screen component of each route.
import type { ComponentType } from 'react';

import { About } from './about/About';
import { ConnectDevice } from './account/ConnectDevice';
import { Logout, MyAccount } from './account/MyAccount';
import { Otp } from './account/Otp';
import { Dashboard } from './dashboard/Dashboard';
import { OnBoarding } from './onboarding/OnBoarding';
import { ServerListScreen } from './server/ServerListScreen';
import { Settings } from './settings/Settings';
import { SpeedTestScreen } from './speedtest/SpeedTest';

export const SCREENS: Partial<Record<string, ComponentType>> = {
  Dashboard,
  Server: ServerListScreen,
  SpeedTest: SpeedTestScreen,
  Settings,
  MyAccount,
  SignIn: ConnectDevice,
  ConnectDevice,
  OTP: Otp,
  Logout,
  OnBoarding,
  About,
};

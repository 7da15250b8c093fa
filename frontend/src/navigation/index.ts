// Navigation: routes, layouts, our navigator, the window chrome and the root.
export * from './routes';
export * from './layout';
export { navigation, navigatorStore, useNavigatorStore, pressTab, pressDrawerItem, longPressTab, type Navigation } from './navigator';
export { getScreenConfig, type ScreenRecord } from './screens';
export { NavigationRoot } from './NavigationRoot';
export { LogoButton, MinimizeButton, SettingsButton, HamburgerButton, CustomTabHeader } from './chrome';

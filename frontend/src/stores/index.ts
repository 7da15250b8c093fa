// Every UI store: the hook a screen subscribes with, and the plain store object.
export { appStore, useAppStore } from './appStore';
export { unknownUser, userStore, useUserStore, type UserState } from './userStore';
export { connectionStore, useConnectionStore } from './connectionStore';
export { settingsStore, useSettingsStore } from './settingsStore';
export { serverStore, useServerStore } from './serverStore';
export { dashboardStore, useDashboardStore } from './dashboardStore';
export { authStore, useAuthStore } from './authStore';
export { registryStore, useRegistryStore } from './registryStore';
export { themeStore, useThemeStore } from './themeStore';

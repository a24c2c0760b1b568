export const DEFAULT_HOME_URL: string;
export const WEB_DIR: string;
export const DEFAULT_DIST_DIR: string;
export function homeUrlSetting(env?: Record<string, string | undefined>): string;

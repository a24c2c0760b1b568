// The launcher's checks: the home page setting and the network.

import { invoke } from "./bridge";
import { HOME_URL } from "./config";
import { isDesktopShell } from "./shell";

export const MIN_SPLASH_MS = 3000;
export const SPLASH_WATCHDOG_MS = 30000;
export const RETRY_UNLOCK_MS = 250;

function hostOf(text: string): string | undefined {
  try {
    return new URL(text).host;
  } catch {
    return undefined;
  }
}

// Taken once, when the page starts.
const homeHost = hostOf(HOME_URL);

/** Only https on the home page's own host. */
export function isAllowedHomeUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return url.protocol === "https:" && homeHost !== undefined && url.host === homeHost;
}

/** Never rejects: a refused or failed check counts as offline. */
export async function checkConnectivity(): Promise<boolean> {
  if (typeof navigator !== "undefined" && navigator.onLine === false) return false;
  if (!isDesktopShell()) return true;
  try {
    return (await invoke<unknown>("check_network", { url: HOME_URL })) === true;
  } catch {
    return false;
  }
}

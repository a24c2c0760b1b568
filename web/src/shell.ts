// Which host a page runs in.

import { useSyncExternalStore } from "react";

interface BridgeGlobals {
  __WSH_INTERNALS__?: unknown;
  __WSH__?: unknown;
}

/** True only inside the Desktop shell, whose webviews carry the command bridge. */
export function isDesktopShell(): boolean {
  if (typeof window === "undefined" || window === null) return false;
  const w = window as unknown as BridgeGlobals;
  return (w.__WSH_INTERNALS__ != null && typeof w.__WSH_INTERNALS__ === "object") ||
    (w.__WSH__ != null && typeof w.__WSH__ === "object");
}

const MOBILE_AGENT = /android|iphone|ipad|ipod/i;

export function isDesktop(): boolean {
  if (isDesktopShell()) return true;
  if (typeof navigator === "undefined") return false;
  return !MOBILE_AGENT.test(navigator.userAgent ?? "");
}

export function isMobile(): boolean {
  return false;
}

/** The host counts as Windows when the user agent names it, in any case. */
export function isWindowsHost(): boolean {
  return typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent ?? "");
}

const noSubscription = () => () => {};

/**
 * The Windows test for rendering: false while the pre-rendered markup is
 * taken over (it was made without a user agent), the host's answer after.
 */
export function useWindowsHost(): boolean {
  return useSyncExternalStore(noSubscription, isWindowsHost, () => false);
}

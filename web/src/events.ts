// Page events that the Desktop shell sends: DOM events on window with a JSON detail.

import { useEffect, useRef } from "react";

export const PAGE_EVENTS = Object.freeze({
  networkState: "pelnor:network-state",
  forceControlOpen: "pelnor:force-control-open",
  updateDetails: "pelnor:update-details",
} as const);

/** Listens for one page event; returns the function that stops listening. */
export function listenPageEvent(name: string, handler: (detail: unknown) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

/** A screen's listener: added when it starts, removed when it ends. */
export function usePageEvent(name: string, handler: (detail: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listenPageEvent(name, (detail) => latest.current(detail)), [name]);
}

// A fake command bridge and a small renderer for screens under fake timers.

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach } from "vitest";
import { checkForDesktopUpdate } from "../../src/update";

export interface Call {
  cmd: string;
  args: unknown;
  at: number;
}

/** How the fake answers one call: after `after` ms, with a value or a rejection. */
export type Answer = { after?: number; value?: unknown; reject?: unknown } | "never";

export interface FakeBridge {
  calls: Call[];
  callsOf(cmd: string): Call[];
  channels: Map<number, (data: unknown) => void>;
  unregistered: number[];
}

/**
 * Installs window.__WSH_INTERNALS__. Answers for a command are taken in turn;
 * the last one repeats. Timing uses the (fake) timers, so answers arrive as
 * the test advances the clock.
 */
export function installBridge(answers: Record<string, Answer[]>): FakeBridge {
  const calls: Call[] = [];
  const channels = new Map<number, (data: unknown) => void>();
  const unregistered: number[] = [];
  const taken = new Map<string, number>();
  let nextId = 1;
  (window as unknown as Record<string, unknown>).__WSH_INTERNALS__ = {
    metadata: { currentWindow: { label: "test" }, currentWebview: { label: "test" } },
    invoke(cmd: string, args: unknown) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)), at: Date.now() });
      const list = answers[cmd] ?? [{ value: null }];
      const n = taken.get(cmd) ?? 0;
      taken.set(cmd, n + 1);
      const answer = list[Math.min(n, list.length - 1)] ?? { value: null };
      if (answer === "never") return new Promise(() => {});
      return new Promise((resolve, reject) => {
        const settle = () => ("reject" in answer ? reject(answer.reject) : resolve(answer.value ?? null));
        if (answer.after) setTimeout(settle, answer.after);
        else settle();
      });
    },
    transformCallback(callback: (data: unknown) => void) {
      const id = nextId++;
      channels.set(id, callback);
      return id;
    },
    unregisterCallback(id: number) {
      unregistered.push(id);
      channels.delete(id);
    },
  };
  return { calls, callsOf: (cmd) => calls.filter((c) => c.cmd === cmd), channels, unregistered };
}

export interface ProgressSender {
  send(...messages: unknown[]): void;
  end(): void;
}

/** Numbers messages for the progress channel passed as `onEvent` to the last call of `cmd`. */
export function progressChannel(bridge: FakeBridge, cmd: string): ProgressSender {
  const call = bridge.callsOf(cmd).at(-1);
  const ref = (call?.args as { onEvent?: unknown } | undefined)?.onEvent;
  const id = typeof ref === "string" ? /^__CHANNEL__:(-?\d+)$/.exec(ref)?.[1] : undefined;
  const deliver = id === undefined ? undefined : bridge.channels.get(Number(id));
  if (!deliver) throw new Error(`no progress channel in the last call of ${cmd}`);
  let index = 0;
  return {
    send: (...messages) =>
      act(() => {
        for (const message of messages) deliver({ index: index++, message });
      }),
    end: () => act(() => deliver({ index: index++, end: true })),
  };
}

/** The update helper keeps its update per page: a check that finds none empties it. */
export async function forgetKeptUpdate(): Promise<void> {
  installBridge({ "plugin:updater|check": [{ value: null }] });
  await checkForDesktopUpdate();
  removeBridge();
}

export function removeBridge(): void {
  delete (window as unknown as Record<string, unknown>).__WSH_INTERNALS__;
  delete (window as unknown as Record<string, unknown>).__WSH__;
}

let mounted: { root: Root; container: HTMLElement } | undefined;

/** Mounts a screen and lets its start-up work and settled answers run. */
export async function render(node: ReactNode): Promise<HTMLElement> {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  mounted = { root, container };
  return container;
}

export function unmount(): void {
  if (!mounted) return;
  const { root, container } = mounted;
  act(() => root.unmount());
  container.remove();
  mounted = undefined;
}

afterEach(() => {
  unmount();
  removeBridge();
});

/** Advances the fake clock, letting promises and effects settle in between. */
export async function advance(ms: number): Promise<void> {
  const { vi } = await import("vitest");
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export function byTestId(container: ParentNode, id: string): HTMLElement | null {
  return container.querySelector(`[data-testid="${id}"]`);
}

export async function press(element: Element | null): Promise<void> {
  if (!element) throw new Error("nothing to press");
  await act(async () => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

export async function fire(target: EventTarget, event: Event): Promise<void> {
  await act(async () => {
    target.dispatchEvent(event);
  });
}

export function setOnline(online: boolean): void {
  Object.defineProperty(window.navigator, "onLine", { configurable: true, get: () => online });
}

export function setUserAgent(ua: string | undefined): void {
  if (ua === undefined) {
    delete (window.navigator as unknown as Record<string, unknown>).userAgent;
    return;
  }
  Object.defineProperty(window.navigator, "userAgent", { configurable: true, get: () => ua });
}

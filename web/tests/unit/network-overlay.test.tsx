import { describe, expect, it, vi } from "vitest";
import NetworkOverlayScreen from "../../app/network-overlay";
import { robotHead, robotHeadLoading } from "../../src/images";
import { APP_TEXTS } from "../../src/texts";
import { byTestId, fire, installBridge, press, render } from "./harness";

function screenOf(c: HTMLElement): string {
  const loading = byTestId(c, "loadingText");
  if (loading) return `loading: ${loading.textContent}`;
  return `offline: ${byTestId(c, "title")?.textContent} / ${byTestId(c, "button")?.textContent}`;
}

const OFFLINE = `offline: ${APP_TEXTS.offlineTitle} / ${APP_TEXTS.retryButton}`;
const LOADING = "loading: Восстанавливаем соединение...";

function networkState(detail?: unknown): CustomEvent {
  return detail === undefined
    ? new CustomEvent("pelnor:network-state")
    : new CustomEvent("pelnor:network-state", { detail });
}

describe("NetworkOverlayScreen", () => {
  it("starts offline, sets the page background and shows the still image", async () => {
    const c = await render(<NetworkOverlayScreen />);
    expect(screenOf(c)).toBe(OFFLINE);
    expect(document.documentElement.style.background).toBe("rgb(18, 18, 18)");
    expect(document.body.style.background).toBe("rgb(18, 18, 18)");
    expect(document.body.style.margin).toBe("0px");
    const layer = byTestId(c, "image")!.firstElementChild as HTMLElement;
    expect(layer.style.backgroundImage).toContain(robotHead.uri);
  });

  it.each([
    { detail: "loading", from: "offline", to: LOADING },
    { detail: "offline", from: "loading", to: OFFLINE },
    { detail: "loading", from: "loading", to: LOADING },
    { detail: "offline", from: "offline", to: OFFLINE },
    { detail: "Offline", from: "loading", to: LOADING },
    { detail: "LOADING", from: "offline", to: OFFLINE },
    { detail: "error", from: "loading", to: LOADING },
    { detail: " offline", from: "loading", to: LOADING },
    { detail: null, from: "loading", to: LOADING },
    { detail: {}, from: "offline", to: OFFLINE },
    { detail: true, from: "offline", to: OFFLINE },
    { detail: 0, from: "loading", to: LOADING },
    { detail: ["offline"], from: "loading", to: LOADING },
    { detail: undefined, from: "loading", to: LOADING },
  ])("detail $detail while $from", async ({ detail, from, to }) => {
    const c = await render(<NetworkOverlayScreen />);
    if (from === "loading") await fire(window, networkState("loading"));
    await fire(window, networkState(detail));
    expect(screenOf(c)).toBe(to);
  });

  it("a press shows loading at once and calls retry_connection with {}; a later offline brings the button back", async () => {
    const bridge = installBridge({ retry_connection: ["never"] });
    const c = await render(<NetworkOverlayScreen />);
    await press(byTestId(c, "button"));
    expect(screenOf(c)).toBe(LOADING);
    const layer = byTestId(c, "image")!.firstElementChild as HTMLElement;
    expect(layer.style.backgroundImage).toContain(robotHeadLoading.uri);
    expect(bridge.calls.map((x) => [x.cmd, x.args])).toEqual([["retry_connection", {}]]);
    await fire(window, networkState("offline"));
    expect(screenOf(c)).toBe(OFFLINE);
  });

  it.each([
    { name: "a rejected retry", bridge: true },
    { name: "outside the shell", bridge: false },
  ])("$name leaves the loading screen up until the next page event", async ({ bridge }) => {
    if (bridge) installBridge({ retry_connection: [{ reject: "Content webview is unavailable" }] });
    const c = await render(<NetworkOverlayScreen />);
    await press(byTestId(c, "button"));
    await fire(window, new Event("unrelated"));
    expect(screenOf(c)).toBe(LOADING);
    await fire(window, networkState("offline"));
    expect(screenOf(c)).toBe(OFFLINE);
  });

  it("removes its listener when the screen ends", async () => {
    const { unmount } = await import("./harness");
    const added = vi.spyOn(window, "addEventListener");
    const removed = vi.spyOn(window, "removeEventListener");
    await render(<NetworkOverlayScreen />);
    const listener = added.mock.calls.find(([name]) => name === "pelnor:network-state")?.[1];
    expect(listener).toBeDefined();
    unmount();
    expect(removed.mock.calls).toContainEqual(["pelnor:network-state", listener]);
    added.mockRestore();
    removed.mockRestore();
  });
});

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { APP_TEXTS } from "../../src/texts";
import { advance, byTestId, installBridge, press, render, setOnline } from "./harness";

// A deployment whose home page setting is not https.
vi.mock("pelnor:config", () => ({ HOME_URL: "http://pelnor.ru/" }));

beforeEach(() => {
  vi.useFakeTimers();
  setOnline(true);
});
afterEach(() => vi.useRealTimers());

it("a wrong home page setting shows the error screen at once, and again after every reload", async () => {
  const { default: LauncherScreen } = await import("../../app/index");
  const bridge = installBridge({ check_network: [{ value: true }] });
  const c = await render(<LauncherScreen />);
  expect(byTestId(c, "title")?.textContent).toBe(APP_TEXTS.loadErrorTitle);
  await press(byTestId(c, "button"));
  await advance(5000);
  expect(byTestId(c, "title")?.textContent).toBe(APP_TEXTS.loadErrorTitle);
  expect(bridge.calls).toEqual([]);
});

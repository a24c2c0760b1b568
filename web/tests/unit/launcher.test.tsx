import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import LauncherScreen from "../../app/index";
import { HOME_URL } from "../../src/config";
import { APP_TEXTS } from "../../src/texts";
import { type Answer, advance, byTestId, fire, installBridge, press, render, setOnline, setUserAgent, unmount } from "./harness";

function screenOf(c: HTMLElement): string {
  if (byTestId(c, "loading")) return "loading";
  const title = byTestId(c, "title")?.textContent;
  if (title === APP_TEXTS.offlineTitle) {
    const button = byTestId(c, "button")!;
    const label = byTestId(c, "buttonText")!.textContent;
    const spinner = byTestId(c, "spinner") !== null;
    const disabled = button.getAttribute("aria-disabled") === "true";
    if (label === APP_TEXTS.retryingButton && spinner && disabled) return "offline (retrying)";
    if (label === APP_TEXTS.retryButton && !spinner && !disabled) return "offline";
    return `offline (inconsistent: ${label}, spinner ${spinner}, disabled ${disabled})`;
  }
  if (title === APP_TEXTS.loadErrorTitle) return "error";
  return "nothing";
}

type Step =
  | ["wait", number]
  | ["event", "online" | "offline"]
  | ["press"]
  | ["press twice"]
  | ["screen", string];

interface Case {
  name: string;
  answers: Record<string, Answer[]>;
  steps: Step[];
  /** Every bridge call by the end, with its time from the start. */
  calls: [string, number][];
}

const ok = (after = 0, value: unknown = true): Answer => ({ after, value });
const no = (after = 0): Answer => ({ after, value: false });

const cases: Case[] = [
  {
    name: "check true after 500 ms: one open 3000 ms after the check began",
    answers: { check_network: [ok(500)] },
    steps: [["wait", 2999], ["screen", "loading"], ["wait", 7001], ["screen", "loading"]],
    calls: [["check_network", 0], ["open_main_window", 3000]],
  },
  {
    name: "check true after 3500 ms: open at once",
    answers: { check_network: [ok(3500)] },
    steps: [["wait", 10000], ["screen", "loading"]],
    // A zero delay still waits for the next turn of the timer queue.
    calls: [["check_network", 0], ["open_main_window", 3501]],
  },
  {
    name: "online 1000 ms after a good check: pending open dropped, new check, open 3000 ms after it",
    answers: { check_network: [ok(500), ok(500)] },
    steps: [["wait", 1500], ["event", "online"], ["screen", "loading"], ["wait", 10000]],
    calls: [["check_network", 0], ["check_network", 1500], ["open_main_window", 4500]],
  },
  {
    name: "offline while the open timer waits: offline screen, no open, no watchdog",
    answers: { check_network: [ok(500)] },
    steps: [["wait", 1000], ["event", "offline"], ["screen", "offline"], ["wait", 40000], ["screen", "offline"]],
    calls: [["check_network", 0]],
  },
  {
    name: "open rejects: error screen; reload checks again",
    answers: { check_network: [ok(0)], open_main_window: [{ after: 100, reject: "Main window failed" }] },
    steps: [["wait", 3099], ["screen", "loading"], ["wait", 1], ["screen", "error"], ["press"], ["screen", "loading"]],
    calls: [["check_network", 0], ["open_main_window", 3000], ["check_network", 3100]],
  },
  {
    name: "late rejection of an open still shows the error screen after the run ended",
    answers: { check_network: [ok(0), ok(0)], open_main_window: [{ after: 5000, reject: "x" }, "never"] },
    steps: [["wait", 4000], ["event", "online"], ["wait", 3999], ["screen", "loading"], ["wait", 1], ["screen", "error"]],
    calls: [["check_network", 0], ["open_main_window", 3000], ["check_network", 4000], ["open_main_window", 7000]],
  },
  {
    name: "watchdog: still reachable 30000 ms after the check: error screen",
    answers: { check_network: [ok(200), ok(300)], open_main_window: ["never"] },
    steps: [["wait", 30499], ["screen", "loading"], ["wait", 1], ["screen", "error"]],
    calls: [["check_network", 0], ["open_main_window", 3000], ["check_network", 30200]],
  },
  {
    name: "watchdog: unreachable by then: offline screen",
    answers: { check_network: [ok(200), no(300)], open_main_window: ["never"] },
    steps: [["wait", 30500], ["screen", "offline"]],
    calls: [["check_network", 0], ["open_main_window", 3000], ["check_network", 30200]],
  },
  {
    name: "watchdog check rejected counts as offline",
    answers: { check_network: [ok(0), { reject: "probe failed" }] },
    steps: [["wait", 30000], ["screen", "offline"]],
    calls: [["check_network", 0], ["open_main_window", 3000], ["check_network", 30000]],
  },
  {
    name: "check false: offline; a rejected check too",
    answers: { check_network: [no(100), { after: 100, reject: "boom" }] },
    steps: [["wait", 100], ["screen", "offline"], ["event", "online"], ["screen", "loading"], ["wait", 100], ["screen", "offline"]],
    calls: [["check_network", 0], ["check_network", 100]],
  },
  {
    name: "double press on retry: one check, disabled with spinner, then 250 ms more",
    answers: { check_network: [no(0), no(1000), no(0)] },
    steps: [
      ["screen", "offline"],
      ["press twice"],
      ["screen", "offline (retrying)"],
      ["wait", 1000],
      ["screen", "offline (retrying)"],
      ["press"],
      ["wait", 249],
      ["screen", "offline (retrying)"],
      ["wait", 1],
      ["screen", "offline"],
      ["press"],
      ["screen", "offline (retrying)"],
    ],
    calls: [["check_network", 0], ["check_network", 0], ["check_network", 1250]],
  },
  {
    name: "retry that succeeds: loading at once, then the loading phase's own check",
    answers: { check_network: [no(0), ok(100), ok(100)] },
    steps: [["press"], ["wait", 99], ["screen", "offline (retrying)"], ["wait", 1], ["screen", "loading"], ["wait", 5000]],
    calls: [["check_network", 0], ["check_network", 0], ["check_network", 100], ["open_main_window", 3100]],
  },
  {
    name: "retry that succeeds, then the loading check fails within 250 ms: still locked until the unlock",
    answers: { check_network: [no(0), ok(0), no(100)] },
    steps: [["press"], ["screen", "loading"], ["wait", 100], ["screen", "offline (retrying)"], ["wait", 150], ["screen", "offline"]],
    calls: [["check_network", 0], ["check_network", 0], ["check_network", 0]],
  },
  {
    name: "offline event on the error screen, online back: loading and a new check",
    answers: { check_network: [ok(0), ok(0)], open_main_window: [{ reject: "no" }, "never"] },
    steps: [["wait", 3000], ["screen", "error"], ["event", "offline"], ["screen", "offline"], ["event", "online"], ["screen", "loading"]],
    calls: [["check_network", 0], ["open_main_window", 3000], ["check_network", 3000]],
  },
];

describe("LauncherScreen in the shell", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setOnline(true);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(cases)("$name", async ({ answers, steps, calls }) => {
    const bridge = installBridge(answers);
    const start = Date.now();
    const c = await render(<LauncherScreen />);
    for (const step of steps) {
      switch (step[0]) {
        case "wait":
          await advance(step[1]);
          break;
        case "event":
          await fire(window, new Event(step[1]));
          break;
        case "press":
          await press(byTestId(c, "button"));
          break;
        case "press twice": {
          const button = byTestId(c, "button");
          await press(button);
          await press(button);
          break;
        }
        case "screen":
          expect(screenOf(c), `at ${Date.now() - start} ms`).toBe(step[1]);
          break;
      }
    }
    expect(bridge.calls.map((call) => [call.cmd, call.at - start])).toEqual(calls);
    for (const call of bridge.calls) expect(call.args).toEqual({ url: HOME_URL });
  });

  it("browser offline at start: offline screen at once, the shell is not asked", async () => {
    const bridge = installBridge({});
    setOnline(false);
    const c = await render(<LauncherScreen />);
    await advance(0);
    expect(screenOf(c)).toBe("offline");
    await press(byTestId(c, "button"));
    expect(screenOf(c)).toBe("offline (retrying)");
    await advance(250);
    expect(screenOf(c)).toBe("offline");
    expect(bridge.calls).toEqual([]);
  });

  it("error screen shows the load-error texts and a reload button without a row", async () => {
    installBridge({ check_network: [ok(0)], open_main_window: [{ reject: "Main window failed" }] });
    const c = await render(<LauncherScreen />);
    await advance(3000);
    expect(byTestId(c, "title")?.textContent).toBe("Ошибка загрузки");
    expect(byTestId(c, "subtitle")?.textContent).toBe("Не удалось открыть веб-приложение.");
    expect(byTestId(c, "button")?.textContent).toBe("Перезагрузить");
    expect(byTestId(c, "buttonContent")).toBeNull();
    expect(byTestId(c, "image")).toBeNull();
    expect(c.textContent).not.toContain("Main window failed");
  });

  it("sets the page look when it starts: transparent, overflow hidden, no margin; #191919 on Windows", async () => {
    for (const [ua, background] of [
      ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "transparent"],
      ["Mozilla/5.0 (WINDOWS NT 10.0; Win64; x64)", "rgb(25, 25, 25)"],
    ] as const) {
      setUserAgent(ua);
      document.documentElement.removeAttribute("style");
      document.body.removeAttribute("style");
      installBridge({ check_network: ["never"] });
      await render(<LauncherScreen />);
      for (const el of [document.documentElement, document.body]) {
        expect(el.style.background).toBe(background);
        expect(el.style.overflow).toBe("hidden");
      }
      expect(document.body.style.margin).toBe("0px");
      unmount();
    }
    setUserAgent(undefined);
  });

  it("stops listening and leaves no timers when the page ends", async () => {
    const bridge = installBridge({ check_network: [ok(0)] });
    await render(<LauncherScreen />);
    await advance(100);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    window.dispatchEvent(new Event("online"));
    await advance(60000);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["check_network"]);
  });
});

describe("LauncherScreen outside the shell", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setOnline(true);
  });
  afterEach(() => vi.useRealTimers());

  it("stays on loading for 30000 ms after the check, then the error screen", async () => {
    const c = await render(<LauncherScreen />);
    await advance(29999);
    expect(screenOf(c)).toBe("loading");
    await advance(1);
    expect(screenOf(c)).toBe("error");
  });

  it("with the online flag false shows the offline screen", async () => {
    setOnline(false);
    const c = await render(<LauncherScreen />);
    await advance(0);
    expect(screenOf(c)).toBe("offline");
  });
});

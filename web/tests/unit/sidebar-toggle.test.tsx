import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SidebarToggleScreen from "../../app/sidebar-toggle";
import { easeInOutQuad } from "../../src/ui/animated";
import { type Answer, type FakeBridge, advance, byTestId, fire, installBridge, press, render, setUserAgent, unmount } from "./harness";

const UPDATE = { rid: 7, currentVersion: "1.0.3", version: "1.0.4", body: "Исправления", date: "2026-12-01" };
const POLL_MS = 1800000;

function heightOf(c: HTMLElement): number {
  return parseFloat(byTestId(c, "capsule")!.style.height);
}

/** "closed|open <height>" and what else shows: "+UP" for the update button, "*" for the firefly. */
function look(c: HTMLElement): string {
  const label = byTestId(c, "trigger")!.getAttribute("aria-label");
  const state = label === "Открыть меню" ? "closed" : label === "Закрыть меню" ? "open" : `label ${label}`;
  const extras = [byTestId(c, "update") && "+UP", byTestId(c, "firefly") && "*"].filter(Boolean);
  return [state, String(Math.round(heightOf(c))), ...extras].join(" ");
}

function forceOpen(detail?: unknown): CustomEvent {
  return detail === undefined
    ? new CustomEvent("pelnor:force-control-open")
    : new CustomEvent("pelnor:force-control-open", { detail });
}

/**
 * No display frames at all: while an update is known the firefly's pulse
 * would run 112,500 of them per 30 minutes of fake time.
 */
function holdFrames() {
  vi.useRealTimers();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => {});
}

let t0 = 0;
const now = () => Date.now() - t0;

/** The requests for the control webview: [expanded, ms since start]. */
function controlCalls(bridge: FakeBridge): [unknown, number][] {
  return bridge.callsOf("set_control_expanded").map((c) => [(c.args as { expanded: unknown }).expanded, c.at - t0]);
}

async function start(answers: Record<string, Answer[]>) {
  const bridge = installBridge({ "plugin:updater|check": [{ value: null }], ...answers });
  t0 = Date.now();
  const c = await render(<SidebarToggleScreen />);
  return { bridge, c };
}

async function pressTrigger(c: HTMLElement) {
  await press(byTestId(c, "trigger"));
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  unmount();
  setUserAgent(undefined);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

type Step = ["press"] | ["press update"] | ["wait", number] | ["event", unknown] | ["look", string];

interface Case {
  name: string;
  answers?: Record<string, Answer[]>;
  steps: Step[];
  /** Every set_control_expanded by the end: [expanded, ms since start, within this many ms after]. */
  calls: [boolean, number, number?][];
}

// One frame is 16 ms: an animation ends on the first frame after its duration.
const FRAME = 16;

const cases: Case[] = [
  {
    name: "a press on the collapsed capsule asks for the tall webview first and grows only after the answer",
    answers: { set_control_expanded: [{ after: 100 }] },
    steps: [
      ["press"],
      ["wait", 99],
      ["look", "closed 40"],
      ["wait", 1],
      ["look", "open 40"],
      ["wait", 250],
      ["look", "open 120"],
    ],
    calls: [[true, 0]],
  },
  {
    name: "presses while busy do nothing: waiting for the shell, and while growing",
    answers: { set_control_expanded: [{ after: 100 }] },
    steps: [["press"], ["wait", 50], ["press"], ["wait", 100], ["press"], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0]],
  },
  {
    name: "a press on the open capsule shrinks it over 210 ms and only then asks for the small webview",
    steps: [
      ["press"],
      ["wait", 300],
      ["press"],
      ["wait", 200],
      ["look", "open 40"],
      ["wait", 30],
      ["look", "closed 40"],
    ],
    calls: [[true, 0], [false, 300 + 210, FRAME]],
  },
  {
    name: "busy until the small webview's answer, then the trigger works again",
    answers: { set_control_expanded: [{}, { after: 500 }, {}] },
    steps: [["press"], ["wait", 300], ["press"], ["wait", 300], ["press"], ["wait", 500], ["press"], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0], [false, 510, FRAME], [true, 1100]],
  },
  {
    name: "a rejected grow request leaves it collapsed and the trigger usable",
    answers: { set_control_expanded: [{ reject: "Main window is unavailable" }, {}] },
    steps: [["press"], ["wait", 300], ["look", "closed 40"], ["press"], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0], [true, 300]],
  },
  {
    name: "a rejected shrink request still clears the busy flag",
    answers: { set_control_expanded: [{}, { reject: "Control webview is unavailable" }, {}] },
    steps: [["press"], ["wait", 300], ["press"], ["wait", 300], ["look", "closed 40"], ["press"]],
    calls: [[true, 0], [false, 510, FRAME], [true, 600]],
  },
  {
    name: "true while collapsed: the tall webview at once, then it grows; the trigger does nothing while held",
    steps: [["event", true], ["wait", 300], ["look", "open 120"], ["press"], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0]],
  },
  {
    name: "true again while held open asks again and stays open",
    steps: [["event", true], ["wait", 300], ["event", true], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0], [true, 300]],
  },
  {
    name: "false while collapsed still sends the collapse, 210 ms later",
    steps: [["event", false], ["wait", 200], ["look", "closed 40"], ["wait", 30]],
    calls: [[false, 210, FRAME]],
  },
  {
    name: "false after true shrinks and collapses; the trigger works again",
    steps: [["event", true], ["wait", 300], ["event", false], ["wait", 300], ["look", "closed 40"], ["press"], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0], [false, 510, FRAME], [true, 600]],
  },
  {
    name: "a rejected request after true keeps it held: the trigger stays ignored",
    answers: { set_control_expanded: [{ reject: "Main window is unavailable" }] },
    steps: [["event", true], ["wait", 300], ["look", "closed 40"], ["press"], ["wait", 300]],
    calls: [[true, 0]],
  },
  {
    name: "the trigger's grow stopped by false: its end step clears busy, the capsule shrinks, the trigger works",
    steps: [["press"], ["wait", 100], ["event", false], ["wait", 300], ["look", "closed 40"], ["press"], ["wait", 300], ["look", "open 120"]],
    calls: [[true, 0], [false, 310, FRAME], [true, 400]],
  },
];

describe("SidebarToggleScreen: trigger and the held-open event", () => {
  it.each(cases)("$name", async ({ answers = {}, steps, calls }) => {
    const { bridge, c } = await start(answers);
    for (const step of steps) {
      if (step[0] === "press") await pressTrigger(c);
      else if (step[0] === "wait") await advance(step[1]);
      else if (step[0] === "event") await fire(window, forceOpen(step[1]));
      else if (step[0] === "look") expect(look(c), `at ${now()} ms`).toBe(step[1]);
    }
    const seen = controlCalls(bridge);
    expect(seen.map(([e]) => e)).toEqual(calls.map(([e]) => e));
    calls.forEach(([, at, within = 0], i) => {
      const got = seen[i]![1];
      expect(got, `call ${i}`).toBeGreaterThanOrEqual(at);
      expect(got, `call ${i}`).toBeLessThanOrEqual(at + within);
    });
  });

  it.each([
    { detail: "true", name: 'the text "true"' },
    { detail: 1, name: "the number 1" },
    { detail: null, name: "null" },
    { detail: undefined, name: "no detail" },
    { detail: { expanded: true }, name: "an object" },
  ])("$name counts as false: no tall webview, the collapse after 210 ms", async ({ detail }) => {
    const { bridge, c } = await start({});
    await fire(window, forceOpen(detail));
    await advance(300);
    expect(look(c)).toBe("closed 40");
    expect(controlCalls(bridge).map(([e]) => e)).toEqual([false]);
    // Not held: the trigger opens it.
    await pressTrigger(c);
    await advance(300);
    expect(look(c)).toBe("open 120");
  });

  it("true during a shrink started by the trigger: the shrink stops where it is, false then true, and it grows from there", async () => {
    const { bridge, c } = await start({ set_control_expanded: [{}, {}, { after: 40 }] });
    await pressTrigger(c);
    await advance(300);
    await pressTrigger(c);
    await advance(100);
    const stoppedAt = heightOf(c);
    expect(stoppedAt).toBeGreaterThan(45);
    expect(stoppedAt).toBeLessThan(115);
    await fire(window, forceOpen(true));
    expect(controlCalls(bridge).map(([e, at]) => [e, at - 400])).toEqual([
      [true, -400],
      [false, 0],
      [true, 0],
    ]);
    // Collapsed by the shrink's end step, but drawn where it stopped until the answer.
    expect(look(c)).toBe(`closed ${Math.round(stoppedAt)}`);
    await advance(40);
    expect(look(c)).toBe(`open ${Math.round(stoppedAt)}`);
    await advance(FRAME * 2);
    const growing = heightOf(c);
    expect(growing).toBeGreaterThan(stoppedAt);
    expect(growing).toBeLessThan(120);
    await advance(300);
    expect(look(c)).toBe("open 120");
    // Held: the trigger does nothing, although the shrink's answer cleared busy.
    await pressTrigger(c);
    await advance(300);
    expect(controlCalls(bridge)).toHaveLength(3);
  });

  it("the actions fade in and slide up with the capsule, and take presses only while it counts as open (growing included)", async () => {
    const { bridge, c } = await start({ set_control_expanded: [{ after: 50 }] });
    const actions = byTestId(c, "actions")!;
    expect(actions.style.opacity).toBe("0");
    expect(actions.style.transform).toBe("translateY(12px)");
    await press(byTestId(c, "home"));
    expect(bridge.callsOf("navigate_home")).toEqual([]);
    await pressTrigger(c);
    await advance(50 + FRAME * 4);
    const opacity = parseFloat(actions.style.opacity);
    expect(opacity).toBeGreaterThan(0);
    expect(opacity).toBeLessThan(1);
    await press(byTestId(c, "home"));
    expect(bridge.callsOf("navigate_home")).toHaveLength(1);
    await advance(300);
    expect(actions.style.opacity).toBe("1");
    expect(actions.style.transform).toBe("translateY(0px)");
  });

  it("home and reload call their commands without waiting and leave the capsule open, also while shrinking", async () => {
    const { bridge, c } = await start({ navigate_home: ["never"], reload_content: [{ reject: "Content webview is unavailable" }] });
    await pressTrigger(c);
    await advance(300);
    await press(byTestId(c, "home"));
    await press(byTestId(c, "reload"));
    await advance(100);
    expect(look(c)).toBe("open 120");
    await pressTrigger(c);
    await advance(100);
    await press(byTestId(c, "reload"));
    expect(bridge.calls.filter((x) => x.cmd !== "plugin:updater|check").map((x) => [x.cmd, x.args])).toEqual([
      ["set_control_expanded", { expanded: true }],
      ["navigate_home", {}],
      ["reload_content", {}],
      ["reload_content", {}],
    ]);
  });
});

interface Settling {
  name: string;
  answers: Record<string, Answer[]>;
  steps: Step[];
  /** The look once everything has settled. */
  ends: string;
}

// The shell carries requests out in the order sent, so each answer here comes
// no earlier than the one before it.
const settling: Settling[] = [
  {
    name: "false while the press waits for the tall webview, answered before the collapse is sent",
    answers: { set_control_expanded: [{ after: 100 }, {}] },
    steps: [["press"], ["wait", 50], ["event", false]],
    ends: "closed 40",
  },
  {
    name: "false while the press waits for the tall webview, answered after the collapse is sent",
    answers: { set_control_expanded: [{ after: 400 }, { after: 200 }] },
    steps: [["press"], ["wait", 50], ["event", false]],
    ends: "closed 40",
  },
  {
    name: "false while the press waits, then a press once its answer cleared busy, the collapse still shrinking",
    answers: { set_control_expanded: [{ after: 100 }, {}] },
    steps: [["press"], ["wait", 50], ["event", false], ["wait", 100], ["press"]],
    ends: "open 120",
  },
  {
    name: "true while the press waits for the tall webview",
    answers: { set_control_expanded: [{ after: 100 }, { after: 100 }] },
    steps: [["press"], ["wait", 50], ["event", true]],
    ends: "open 120",
  },
  {
    name: "true while the press waits, its own request rejected: the press's answer made the webview tall",
    answers: { set_control_expanded: [{ after: 100 }, { after: 100, reject: "Main window is unavailable" }] },
    steps: [["press"], ["wait", 50], ["event", true]],
    ends: "open 120",
  },
  {
    name: "true, then false, while the press waits",
    answers: { set_control_expanded: [{ after: 100 }, { after: 100 }, {}] },
    steps: [["press"], ["wait", 20], ["event", true], ["wait", 20], ["event", false]],
    ends: "closed 40",
  },
  {
    name: "false, then true, while the press waits",
    answers: { set_control_expanded: [{ after: 100 }, { after: 60 }, { after: 100 }] },
    steps: [["press"], ["wait", 20], ["event", false], ["wait", 20], ["event", true]],
    ends: "open 120",
  },
  {
    name: "true, then false before its answer",
    answers: { set_control_expanded: [{ after: 100 }, {}] },
    steps: [["event", true], ["wait", 50], ["event", false]],
    ends: "closed 40",
  },
  {
    name: "true, then false, answered after the collapse is sent",
    answers: { set_control_expanded: [{ after: 400 }, { after: 200 }] },
    steps: [["event", true], ["wait", 50], ["event", false]],
    ends: "closed 40",
  },
  {
    name: "true, then false after its answer, before and after the grow ends",
    answers: { set_control_expanded: [{ after: 100 }, {}] },
    steps: [["event", true], ["wait", 200], ["event", false], ["wait", 500], ["event", true], ["wait", 500], ["event", false]],
    ends: "closed 40",
  },
  {
    name: "a press while false shrinks the collapsed capsule, answered at once",
    answers: { set_control_expanded: [{}] },
    steps: [["event", false], ["wait", 100], ["press"]],
    ends: "open 120",
  },
  {
    name: "a press while false shrinks the collapsed capsule, answered after the collapse's 210 ms",
    answers: { set_control_expanded: [{ after: 300 }, { after: 300 }] },
    steps: [["event", false], ["wait", 100], ["press"]],
    ends: "open 120",
  },
  {
    name: "a press while false shrinks the open capsule",
    answers: { set_control_expanded: [{}] },
    steps: [["press"], ["wait", 300], ["event", false], ["wait", 100], ["press"]],
    ends: "closed 40",
  },
  {
    name: "the update button while true waits for the tall webview",
    answers: {
      "plugin:updater|check": [{ value: UPDATE }],
      set_control_expanded: [{}, { after: 100 }, { after: 100 }],
      show_update_overlay: [{ after: 10 }],
    },
    steps: [["press"], ["wait", 300], ["event", true], ["wait", 20], ["press update"]],
    ends: "closed 40 +UP *",
  },
];

describe("SidebarToggleScreen: once all has settled, the capsule is drawn as tall as its webview", () => {
  it.each(settling)("$name", async ({ answers, steps, ends }) => {
    const { bridge, c } = await start(answers);
    for (const step of steps) {
      if (step[0] === "press") await pressTrigger(c);
      else if (step[0] === "press update") await press(byTestId(c, "update"));
      else if (step[0] === "wait") await advance(step[1]);
      else if (step[0] === "event") await fire(window, forceOpen(step[1]));
    }
    await advance(2000);
    const told = answers.set_control_expanded!;
    const carried = controlCalls(bridge)
      .filter((_, i) => !("reject" in (told[Math.min(i, told.length - 1)] as object)))
      .map(([e]) => e);
    const tall = carried.at(-1) === true;
    expect(look(c)).toMatch(tall ? /^open 1[26]0\b/ : /^closed 40\b/);
    expect(look(c)).toBe(ends);
  });
});

describe("SidebarToggleScreen: the update", () => {
  it("checks at start and every 30 minutes; a found update shows the button and the firefly, a failed check hides them", async () => {
    holdFrames();
    const { bridge, c } = await start({
      "plugin:updater|check": [{ value: null }, { value: UPDATE }, { reject: "Could not fetch a valid release JSON" }, { value: UPDATE }],
    });
    const checks = () => bridge.callsOf("plugin:updater|check").map((x) => [x.args, x.at - t0]);
    expect(checks()).toEqual([[{ timeout: 15000 }, 0]]);
    expect(look(c)).toBe("closed 40");
    await advance(POLL_MS - 1);
    expect(checks()).toHaveLength(1);
    await advance(1);
    expect(look(c)).toBe("closed 40 +UP *");
    await advance(POLL_MS);
    expect(look(c)).toBe("closed 40");
    await advance(POLL_MS);
    expect(look(c)).toBe("closed 40 +UP *");
    expect(checks().map(([, at]) => at)).toEqual([0, POLL_MS, 2 * POLL_MS, 3 * POLL_MS]);
  });

  it("an update found while open raises the capsule to 160 at once, its button above home; the firefly only once collapsed", async () => {
    const { c } = await start({ "plugin:updater|check": [{ value: null }, { value: UPDATE }] });
    await pressTrigger(c);
    await advance(300);
    expect(look(c)).toBe("open 120");
    await advance(POLL_MS - 300);
    expect(look(c)).toBe("open 160 +UP");
    const order = [...byTestId(c, "actions")!.children].map((el) => el.getAttribute("data-testid"));
    expect(order).toEqual(["update", "home", "reload"]);
    await pressTrigger(c);
    await advance(100);
    expect(look(c)).not.toContain("*");
    await advance(200);
    expect(look(c)).toBe("closed 40 +UP *");
  });

  it.each([
    { name: "without notes", update: { ...UPDATE, body: undefined }, notes: "" },
    { name: "with null notes", update: { ...UPDATE, body: null }, notes: "" },
    { name: "with notes", update: UPDATE, notes: "Исправления" },
  ])("the update button $name: show_update_overlay, then collapsed at once and the small webview", async ({ update, notes }) => {
    const { bridge, c } = await start({ "plugin:updater|check": [{ value: update }], show_update_overlay: [{ after: 30 }] });
    await pressTrigger(c);
    await advance(300);
    expect(look(c)).toBe("open 160 +UP");
    await press(byTestId(c, "update"));
    expect(bridge.callsOf("show_update_overlay").map((x) => x.args)).toEqual([{ version: "1.0.4", notes }]);
    expect(look(c)).toBe("open 160 +UP");
    await advance(30);
    expect(look(c)).toBe("closed 40 +UP *");
    expect(controlCalls(bridge)).toEqual([
      [true, 0],
      [false, 330],
    ]);
  });

  it("a rejected show_update_overlay leaves the capsule open", async () => {
    const { bridge, c } = await start({
      "plugin:updater|check": [{ value: UPDATE }],
      show_update_overlay: [{ reject: "Update overlay webview is unavailable" }],
    });
    await pressTrigger(c);
    await advance(300);
    await press(byTestId(c, "update"));
    await advance(300);
    expect(look(c)).toBe("open 160 +UP");
    expect(controlCalls(bridge).map(([e]) => e)).toEqual([true]);
  });

  it("the update button during a trigger shrink: the shrink's end step runs first, then the capsule's own collapse", async () => {
    const { bridge, c } = await start({ "plugin:updater|check": [{ value: UPDATE }] });
    await pressTrigger(c);
    await advance(300);
    await pressTrigger(c);
    await advance(100);
    await press(byTestId(c, "update"));
    expect(look(c)).toBe("closed 40 +UP *");
    expect(controlCalls(bridge).map(([e, at]) => [e, at])).toEqual([
      [true, 0],
      [false, 400],
      [false, 400],
    ]);
    // Busy was cleared by the shrink's answer: the trigger works.
    await pressTrigger(c);
    expect(controlCalls(bridge)).toHaveLength(4);
  });

  it("the firefly breathes: opacity 0.42 to 1 and scale 0.82 to 1.24 over 760 ms each way", async () => {
    const { c } = await start({ "plugin:updater|check": [{ value: UPDATE }] });
    const style = () => {
      const s = byTestId(c, "firefly")!.style;
      return { opacity: parseFloat(s.opacity), scale: parseFloat(/scale\(([^)]+)\)/.exec(s.transform)![1]!) };
    };
    expect(style()).toEqual({ opacity: 0.42, scale: 0.82 });
    // Frames come every 16 ms; 384 and 768 ms are frames.
    await advance(384);
    expect(style().opacity).toBeCloseTo(0.42 + 0.58 * easeInOutQuad(384 / 760), 10);
    expect(style().scale).toBeCloseTo(0.82 + 0.42 * easeInOutQuad(384 / 760), 10);
    await advance(384);
    expect(style().opacity).toBeCloseTo(1, 10);
    expect(style().scale).toBeCloseTo(1.24, 10);
    await advance(760);
    expect(style().opacity).toBeCloseTo(0.42, 2);
    expect(style().scale).toBeCloseTo(0.82, 2);
  });

  it("stops its checks and its listener when the screen ends; a late answer changes nothing", async () => {
    const { bridge } = await start({ "plugin:updater|check": [{ after: 1000, value: UPDATE }] });
    unmount();
    await advance(POLL_MS * 2);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
    await fire(window, forceOpen(true));
    expect(controlCalls(bridge)).toEqual([]);
  });

  it("outside the shell: no update, and the trigger's request rejects, so the capsule stays collapsed", async () => {
    t0 = Date.now();
    const c = await render(<SidebarToggleScreen />);
    await pressTrigger(c);
    await advance(300);
    expect(look(c)).toBe("closed 40");
  });
});

describe("SidebarToggleScreen on Windows", () => {
  it.each(["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Mozilla/5.0 (WINDOWS NT 6.1)"])(
    "%s: grows and shrinks in one frame; the firefly stands still at full opacity and scale 1",
    async (ua) => {
      setUserAgent(ua);
      const { bridge, c } = await start({ "plugin:updater|check": [{ value: UPDATE }] });
      const firefly = byTestId(c, "firefly")!;
      expect([firefly.style.opacity, firefly.style.transform]).toEqual(["1", "scale(1)"]);
      await advance(400);
      expect([firefly.style.opacity, firefly.style.transform]).toEqual(["1", "scale(1)"]);
      await pressTrigger(c);
      await advance(FRAME);
      expect(look(c)).toBe("open 160 +UP");
      await pressTrigger(c);
      await advance(FRAME);
      expect(look(c)).toBe("closed 40 +UP *");
      expect(controlCalls(bridge).map(([e]) => e)).toEqual([true, false]);
    },
  );
});

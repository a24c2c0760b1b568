import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import UpdateOverlayScreen from "../../app/update-overlay";
import { NO_UPDATE_TEXT } from "../../src/update";
import {
  type Answer,
  type FakeBridge,
  advance,
  byTestId,
  fire,
  forgetKeptUpdate,
  installBridge,
  press,
  progressChannel,
  render,
  unmount,
} from "./harness";

const CHECK = "plugin:updater|check";
const DOWNLOAD = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";
const HIDE = "hide_update_overlay";

const UPDATE = { rid: 11, currentVersion: "1.0.3", version: "1.1.0", body: "notes", date: "", rawJson: {} };
const FAILED = "Не удалось установить обновление: ";
const RECHECKING = "Проверяем обновление повторно...";
const countdown = (s: number) => `Связь потеряна. Повторная попытка через ${s} сек...`;
const downloading = (p: number) => `Загрузка обновления ${p}%`;

/** What the card shows, in one line a test can compare. */
function cardOf(c: HTMLElement): string {
  const later = byTestId(c, "laterButton")!;
  const update = byTestId(c, "updateButton")!;
  const disabled = [later, update].map((b) => b.getAttribute("aria-disabled") === "true");
  if (disabled[0] !== disabled[1]) return "buttons disagree";
  const parts = [byTestId(c, "title")!.textContent];
  const notes = byTestId(c, "notes");
  if (notes) parts.push(`notes: ${notes.textContent}`);
  const error = byTestId(c, "error");
  if (error) parts.push(`error: ${error.textContent}`);
  const progress = byTestId(c, "progressRow");
  if (progress) {
    if (!byTestId(progress, "spinner")) return "progress row without a spinner";
    parts.push(`progress: ${byTestId(progress, "progressText")!.textContent}`);
  }
  parts.push(disabled[0] ? "disabled" : "enabled");
  return parts.join(" | ");
}

/** The progress line alone, or "idle"/"failed: ..." once the install is over. */
function progressOf(c: HTMLElement): string {
  const text = byTestId(c, "progressText")?.textContent;
  if (text != null) return text;
  const error = byTestId(c, "error")?.textContent;
  return error != null ? `failed: ${error}` : "idle";
}

function details(detail?: unknown): CustomEvent {
  return detail === undefined
    ? new CustomEvent("pelnor:update-details")
    : new CustomEvent("pelnor:update-details", { detail });
}

const timeline = (bridge: FakeBridge, start: number) => bridge.calls.map((c) => [c.cmd, c.at - start]);

const IDLE = "Доступно новое обновление | enabled";

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  vi.useFakeTimers();
  await forgetKeptUpdate();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  // The page's own failure entry only: anything else (React's warnings) is a fault.
  expect(consoleError.mock.calls.filter((args: unknown[]) => args[0] !== "Pelnor update install failed")).toEqual([]);
  consoleError.mockRestore();
  vi.useRealTimers();
});

describe("UpdateOverlayScreen: the card", () => {
  it("before any details: the idle card, buttons enabled; transparent page, overflow hidden", async () => {
    const c = await render(<UpdateOverlayScreen />);
    expect(cardOf(c)).toBe(IDLE);
    expect(byTestId(c, "kicker")!.textContent).toBe("Обновление Pelnor");
    expect(byTestId(c, "message")!.textContent).toBe(
      "Приложение будет перезапущено после установки. Если сейчас идёт генерация или важная операция, нажмите \u201cПозже\u201d и обновитесь после завершения.",
    );
    expect(byTestId(c, "laterText")!.textContent).toBe("Позже");
    expect(byTestId(c, "updateText")!.textContent).toBe("Обновить");
    for (const el of [document.documentElement, document.body]) {
      expect(el.style.background).toBe("transparent");
      expect(el.style.overflow).toBe("hidden");
    }
    expect(document.body.style.margin).toBe("0px");
  });

  it.each([
    { detail: { version: "1.2.0", notes: "Первая строка\nвторая <b>строка</b>" }, card: "Доступна версия 1.2.0 | notes: Первая строка\nвторая <b>строка</b> | enabled" },
    { detail: { version: "", notes: "" }, card: IDLE },
    { detail: { version: "2.0.0" }, card: "Доступна версия 2.0.0 | enabled" },
    { detail: { version: 2, notes: ["x"] }, card: IDLE },
    { detail: null, card: IDLE },
    { detail: undefined, card: IDLE },
    { detail: "1.2.0", card: IDLE },
  ])("details $detail", async ({ detail, card }) => {
    const c = await render(<UpdateOverlayScreen />);
    await fire(window, details({ version: "0.9.0", notes: "old" }));
    await fire(window, details(detail));
    expect(cardOf(c)).toBe(card);
    // Notes are text: no markup is made from them.
    expect(byTestId(c, "notes")?.querySelector("b") ?? null).toBeNull();
  });

  it.each(["laterButton", "backdrop"])("%s calls hide_update_overlay with {} and changes nothing, an error line included", async (target) => {
    const bridge = installBridge({ [CHECK]: [{ reject: "Signature verification failed" }], [HIDE]: [{ reject: "Update overlay webview is unavailable" }] });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    const failed = cardOf(c);
    expect(failed).toBe(`Доступно новое обновление | error: ${FAILED}Signature verification failed | enabled`);
    await press(byTestId(c, target));
    await press(byTestId(c, target));
    expect(cardOf(c)).toBe(failed);
    expect(bridge.callsOf(HIDE).map((x) => x.args)).toEqual([{}, {}]);
  });

  it("a press on the card outside its buttons does nothing", async () => {
    const bridge = installBridge({});
    const c = await render(<UpdateOverlayScreen />);
    for (const id of ["card", "title", "message", "actions"]) await press(byTestId(c, id));
    expect(bridge.calls).toEqual([]);
  });
});

describe("UpdateOverlayScreen: progress", () => {
  it.each([
    { name: "995 of 1000 is 99", size: 1000, chunks: [995], shown: [99] },
    { name: "5 of 1000 is 1", size: 1000, chunks: [5], shown: [1] },
    { name: "4 of 1000 is 0", size: 1000, chunks: [4], shown: [0] },
    { name: "the whole of it is still 99", size: 1000, chunks: [500, 500], shown: [50, 99] },
    { name: "more than announced is 99", size: 1000, chunks: [900, 900], shown: [90, 99] },
    { name: "no size announced stays at 0", size: undefined, chunks: [100, 100000], shown: [0, 0] },
    { name: "a size of 0 stays at 0", size: 0, chunks: [100], shown: [0] },
  ])("$name", async ({ size, chunks, shown }) => {
    const bridge = installBridge({ [CHECK]: [{ value: UPDATE }], [DOWNLOAD]: ["never"] });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    expect(progressOf(c)).toBe(downloading(0));
    const channel = progressChannel(bridge, DOWNLOAD);
    channel.send({ event: "Started", data: size === undefined ? {} : { contentLength: size } });
    await advance(0);
    expect(progressOf(c)).toBe(downloading(0));
    const seen: string[] = [];
    for (const chunk of chunks) {
      channel.send({ event: "Progress", data: { chunkLength: chunk } });
      await advance(0);
      seen.push(progressOf(c));
    }
    channel.send({ event: "Finished" });
    channel.end();
    await advance(0);
    seen.push(progressOf(c));
    expect(seen).toEqual([...shown, shown.at(-1)!].map(downloading));
  });

  it("the attempt resolves: the relaunch is asked for and the card stays downloading", async () => {
    const bridge = installBridge({ [CHECK]: [{ value: UPDATE }], [DOWNLOAD]: [{ after: 50, value: null }] });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    progressChannel(bridge, DOWNLOAD).send({ event: "Started", data: { contentLength: 10 } }, { event: "Progress", data: { chunkLength: 7 } });
    await advance(60000);
    expect(bridge.calls.map((x) => x.cmd)).toEqual([CHECK, DOWNLOAD, RESTART]);
    expect(cardOf(c)).toBe(`Доступно новое обновление | progress: ${downloading(70)} | disabled`);
  });
});

describe("UpdateOverlayScreen: network failures", () => {
  it("counts down 6 to 1 once a second, re-checks, then tries again from 0 %", async () => {
    const bridge = installBridge({
      [CHECK]: [{ value: UPDATE }, { after: 500, value: UPDATE }],
      [DOWNLOAD]: [{ after: 100, reject: "Network error: connection reset" }, "never"],
    });
    const c = await render(<UpdateOverlayScreen />);
    const start = Date.now();
    await press(byTestId(c, "updateButton"));
    progressChannel(bridge, DOWNLOAD).send({ event: "Started", data: { contentLength: 100 } }, { event: "Progress", data: { chunkLength: 40 } });
    await advance(99);
    expect(progressOf(c)).toBe(downloading(40));
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      await advance(i === 0 ? 1 : 1000);
      seen.push(progressOf(c));
    }
    expect(seen).toEqual([6, 5, 4, 3, 2, 1].map(countdown));
    await advance(999);
    expect(progressOf(c)).toBe(countdown(1));
    await advance(1);
    expect(progressOf(c)).toBe(RECHECKING);
    await advance(499);
    expect(progressOf(c)).toBe(RECHECKING);
    await advance(1);
    expect(cardOf(c)).toBe(`Доступно новое обновление | progress: ${downloading(0)} | disabled`);
    expect(timeline(bridge, start)).toEqual([
      [CHECK, 0],
      [DOWNLOAD, 0],
      [CHECK, 6100],
      [DOWNLOAD, 6600],
    ]);
    expect(bridge.callsOf(CHECK).map((x) => x.args)).toEqual([{ timeout: 15000 }, { timeout: 15000 }]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("a re-check that finds nothing: the next attempt checks again and ends with the helper's text", async () => {
    const bridge = installBridge({
      [CHECK]: [{ value: UPDATE }, { value: null }],
      [DOWNLOAD]: [{ reject: "download interrupted" }],
    });
    const c = await render(<UpdateOverlayScreen />);
    const start = Date.now();
    await press(byTestId(c, "updateButton"));
    await advance(6000);
    expect(cardOf(c)).toBe(`Доступно новое обновление | error: ${FAILED}${NO_UPDATE_TEXT} | enabled`);
    expect(timeline(bridge, start)).toEqual([
      [CHECK, 0],
      [DOWNLOAD, 0],
      [CHECK, 6000],
      [CHECK, 6000],
    ]);
    expect(consoleError).toHaveBeenCalledWith("Pelnor update install failed", expect.objectContaining({ message: NO_UPDATE_TEXT }));
  });

  it("a failed re-check ends the install, even a network failure: no second countdown", async () => {
    const bridge = installBridge({
      [CHECK]: [{ value: UPDATE }, { after: 100, reject: "Network timeout while fetching the manifest" }],
      [DOWNLOAD]: [{ reject: "Network unreachable" }],
    });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    await advance(6099);
    expect(progressOf(c)).toBe(RECHECKING);
    await advance(1);
    expect(progressOf(c)).toBe(`failed: ${FAILED}Network timeout while fetching the manifest`);
    await advance(60000);
    expect(bridge.calls.map((x) => x.cmd)).toEqual([CHECK, DOWNLOAD, CHECK]);
  });

  it("ending the page during the countdown leaves no timer and starts nothing more", async () => {
    const bridge = installBridge({ [CHECK]: [{ value: UPDATE }], [DOWNLOAD]: [{ reject: "connection lost" }] });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    await advance(2500);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    await advance(60000);
    expect(bridge.calls.map((x) => x.cmd)).toEqual([CHECK, DOWNLOAD]);
  });
});

describe("UpdateOverlayScreen: other failures", () => {
  it.each([
    { name: "an error object", failure: new Error("Signature verification failed"), text: "Signature verification failed" },
    { name: "a text", failure: "Install location is not writable", text: "Install location is not writable" },
    { name: "the empty text", failure: "", text: '""' },
    { name: "an absent failure", failure: undefined, text: "undefined" },
    { name: "an object", failure: { code: 2 }, text: '{"code":2}' },
    {
      name: "the window shell's refusal of the command, whose name holds a network word",
      failure: `command ${DOWNLOAD} is not allowed for this page`,
      text: `command ${DOWNLOAD} is not allowed for this page`,
    },
  ])("$name shows after the prefix and goes to the console", async ({ failure, text }) => {
    installBridge({ [CHECK]: [{ value: UPDATE }], [DOWNLOAD]: [{ after: 10, reject: failure }] });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    await advance(10);
    expect(cardOf(c)).toBe(`Доступно новое обновление | error: ${FAILED}${text} | enabled`);
    expect(consoleError).toHaveBeenCalledWith("Pelnor update install failed", failure);
  });

  it("the first install checks on its own; after a failure the next one uses the kept update and clears the error line", async () => {
    const bridge = installBridge({
      [CHECK]: [{ value: { ...UPDATE, rid: 42, version: "1.3.0" } }],
      [DOWNLOAD]: [{ reject: "Signature verification failed" }, "never"],
    });
    const c = await render(<UpdateOverlayScreen />);
    await fire(window, details({ version: "1.1.0", notes: "" }));
    await press(byTestId(c, "updateButton"));
    expect(cardOf(c)).toBe(`Доступна версия 1.1.0 | error: ${FAILED}Signature verification failed | enabled`);
    await press(byTestId(c, "updateButton"));
    expect(cardOf(c)).toBe(`Доступна версия 1.1.0 | progress: ${downloading(0)} | disabled`);
    expect(bridge.calls.map((x) => x.cmd)).toEqual([CHECK, DOWNLOAD, DOWNLOAD]);
    expect(bridge.callsOf(DOWNLOAD).map((x) => (x.args as { rid: number }).rid)).toEqual([42, 42]);
  });

  it("outside the shell a press ends failed with the failed call's text, and dismissal is dropped", async () => {
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    expect(progressOf(c)).toBe(`failed: ${FAILED}The command bridge is unavailable: ${CHECK}`);
    await press(byTestId(c, "laterButton"));
    await advance(0);
    expect(byTestId(c, "error")).not.toBeNull();
  });
});

describe("UpdateOverlayScreen: while installing", () => {
  const stages: { name: string; answers: Record<string, Answer[]>; at: number; progress: string }[] = [
    { name: "downloading", answers: { [DOWNLOAD]: ["never"] }, at: 0, progress: downloading(0) },
    { name: "waiting to retry", answers: { [DOWNLOAD]: [{ reject: "network" }] }, at: 3000, progress: countdown(3) },
    { name: "re-checking", answers: { [DOWNLOAD]: [{ reject: "network" }] }, at: 6000, progress: RECHECKING },
  ];

  it.each(stages)("$name: presses change nothing and start nothing", async ({ answers, at, progress }) => {
    const bridge = installBridge({ [CHECK]: [{ value: UPDATE }, "never"], ...answers });
    const c = await render(<UpdateOverlayScreen />);
    await press(byTestId(c, "updateButton"));
    await advance(at);
    const before = cardOf(c);
    expect(before).toBe(`Доступно новое обновление | progress: ${progress} | disabled`);
    const calls = bridge.calls.length;
    for (const id of ["laterButton", "updateButton", "backdrop"]) await press(byTestId(c, id));
    const update = byTestId(c, "updateButton")!;
    await fire(update, new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(update.getAttribute("tabindex")).toBeNull();
    expect(cardOf(c)).toBe(before);
    expect(bridge.calls.length).toBe(calls);
  });

  it("details that arrive during an install are ignored until it has ended", async () => {
    installBridge({ [CHECK]: [{ value: UPDATE }], [DOWNLOAD]: [{ after: 1000, reject: "bad signature" }] });
    const c = await render(<UpdateOverlayScreen />);
    await fire(window, details({ version: "1.1.0" }));
    await press(byTestId(c, "updateButton"));
    await fire(window, details({ version: "1.2.0", notes: "новое" }));
    expect(cardOf(c)).toBe(`Доступна версия 1.1.0 | progress: ${downloading(0)} | disabled`);
    await advance(1000);
    expect(cardOf(c)).toBe(`Доступна версия 1.1.0 | error: ${FAILED}bad signature | enabled`);
    await fire(window, details({ version: "1.2.0", notes: "новое" }));
    expect(cardOf(c)).toBe("Доступна версия 1.2.0 | notes: новое | enabled");
  });
});

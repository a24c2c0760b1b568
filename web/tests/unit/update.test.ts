import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  NO_UPDATE_TEXT,
  checkForDesktopUpdate,
  describeError,
  installDesktopUpdate,
  isNetworkError,
} from "../../src/update";
import { type Answer, type FakeBridge, forgetKeptUpdate, installBridge, removeBridge, progressChannel } from "./harness";

const UPDATE = {
  rid: 7,
  currentVersion: "1.0.3",
  version: "1.1.0",
  body: "Исправления\nи улучшения",
  date: "2026-12-01T00:00:00Z",
  rawJson: { version: "1.1.0" },
};

const DOWNLOAD = "plugin:updater|download_and_install";

function sendAll(bridge: FakeBridge, messages: unknown[]): void {
  const channel = progressChannel(bridge, DOWNLOAD);
  channel.send(...messages);
  channel.end();
}
const cmds = (bridge: FakeBridge) => bridge.calls.map((c) => [c.cmd, c.args]);

beforeEach(async () => {
  vi.useFakeTimers();
  await forgetKeptUpdate();
});
afterEach(() => vi.useRealTimers());

describe("checkForDesktopUpdate", () => {
  it("asks the self-updater with a 15 s time-out and answers the update with its body as notes", async () => {
    const bridge = installBridge({ "plugin:updater|check": [{ value: UPDATE }] });
    await expect(checkForDesktopUpdate()).resolves.toEqual({
      currentVersion: "1.0.3",
      version: "1.1.0",
      notes: "Исправления\nи улучшения",
    });
    expect(cmds(bridge)).toEqual([["plugin:updater|check", { timeout: 15000 }]]);
  });

  it("leaves the notes out when the release has none", async () => {
    installBridge({ "plugin:updater|check": [{ value: { ...UPDATE, body: null } }] });
    const info = await checkForDesktopUpdate();
    expect(info).toEqual({ currentVersion: "1.0.3", version: "1.1.0" });
    expect(info).not.toHaveProperty("notes");
  });

  it("answers null when there is no newer release, and the install then finds none either", async () => {
    const bridge = installBridge({ "plugin:updater|check": [{ value: UPDATE }, { value: null }] });
    await checkForDesktopUpdate();
    await expect(checkForDesktopUpdate()).resolves.toBeNull();
    // The null answer replaced the kept update, so the install checks again.
    await expect(installDesktopUpdate()).rejects.toThrow(NO_UPDATE_TEXT);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:updater|check", "plugin:updater|check", "plugin:updater|check"]);
  });

  it("outside the shell answers null, calls nothing and keeps the kept update", async () => {
    let bridge = installBridge({ "plugin:updater|check": [{ value: UPDATE }] });
    await checkForDesktopUpdate();
    removeBridge();
    await expect(checkForDesktopUpdate()).resolves.toBeNull();
    bridge = installBridge({ "plugin:updater|check": [{ value: null }] });
    await installDesktopUpdate();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
    expect((bridge.calls[0]!.args as { rid: number }).rid).toBe(7);
  });

  it("passes a rejection on unchanged", async () => {
    const failure = { code: 3 };
    installBridge({ "plugin:updater|check": [{ reject: failure }] });
    await expect(checkForDesktopUpdate()).rejects.toBe(failure);
  });
});

describe("installDesktopUpdate", () => {
  it("with nothing kept checks first, then downloads the found update and relaunches", async () => {
    const bridge = installBridge({ "plugin:updater|check": [{ value: UPDATE }] });
    await installDesktopUpdate();
    expect(cmds(bridge)).toEqual([
      ["plugin:updater|check", { timeout: 15000 }],
      ["plugin:updater|download_and_install", { onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/), rid: 7 }],
      ["plugin:process|restart", {}],
    ]);
  });

  it("a later install uses the kept update without a new check", async () => {
    const bridge = installBridge({
      "plugin:updater|check": [{ value: UPDATE }],
      "plugin:updater|download_and_install": [{ reject: "Network error: connection reset" }, { value: null }],
    });
    await expect(installDesktopUpdate()).rejects.toBe("Network error: connection reset");
    await installDesktopUpdate();
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("fails with the helper's own text when the check finds nothing; nothing is downloaded", async () => {
    const bridge = installBridge({ "plugin:updater|check": [{ value: null }] });
    const failure = await installDesktopUpdate().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(NO_UPDATE_TEXT);
    expect(isNetworkError(failure)).toBe(false);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["plugin:updater|check"]);
  });

  it.each([
    { failing: "plugin:updater|check", calls: 1 },
    { failing: "plugin:updater|download_and_install", calls: 2 },
    { failing: "plugin:process|restart", calls: 3 },
  ])("a rejection of $failing passes on unchanged and stops there", async ({ failing, calls }) => {
    const failure = new Error(`${failing} failed`);
    const answers: Record<string, Answer[]> = { "plugin:updater|check": [{ value: UPDATE }] };
    answers[failing] = [{ reject: failure }];
    const bridge = installBridge(answers);
    await expect(installDesktopUpdate()).rejects.toBe(failure);
    expect(bridge.calls).toHaveLength(calls);
  });

  it.each([
    {
      name: "a known size, in chunks",
      messages: [
        { event: "Started", data: { contentLength: 1000 } },
        { event: "Progress", data: { chunkLength: 400 } },
        { event: "Progress", data: { chunkLength: 600 } },
        { event: "Finished" },
      ],
      seen: [[0, 1000], [400, 1000], [1000, 1000]],
    },
    {
      name: "no size announced",
      messages: [
        { event: "Started", data: {} },
        { event: "Progress", data: { chunkLength: 10 } },
        { event: "Finished", data: null },
      ],
      seen: [[0, undefined], [10, undefined]],
    },
    {
      name: "unknown messages and a chunk without a length count for nothing",
      messages: [
        { event: "Started", data: { contentLength: 50 } },
        { event: "Paused", data: { chunkLength: 5 } },
        { event: "Progress", data: {} },
        { event: "Progress", data: { chunkLength: 5 } },
      ],
      seen: [[0, 50], [0, 50], [5, 50]],
    },
  ])("reports progress: $name", async ({ messages, seen }) => {
    const bridge = installBridge({
      "plugin:updater|check": [{ value: UPDATE }],
      "plugin:updater|download_and_install": [{ after: 100, value: null }],
    });
    const progress: unknown[] = [];
    const done = installDesktopUpdate((downloaded, total) => progress.push([downloaded, total]));
    await vi.advanceTimersByTimeAsync(0);
    sendAll(bridge, messages);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(progress).toEqual(seen);
  });

  it("counts from 0 again on the next attempt", async () => {
    const bridge = installBridge({
      "plugin:updater|check": [{ value: UPDATE }],
      "plugin:updater|download_and_install": [{ after: 100, reject: "download interrupted" }, { after: 100, value: null }],
    });
    const progress: unknown[] = [];
    const onProgress = (downloaded: number, total?: number) => progress.push([downloaded, total]);
    const first = installDesktopUpdate(onProgress).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    sendAll(bridge, [{ event: "Started", data: { contentLength: 9 } }, { event: "Progress", data: { chunkLength: 4 } }]);
    await vi.advanceTimersByTimeAsync(100);
    await first;
    const second = installDesktopUpdate(onProgress);
    await vi.advanceTimersByTimeAsync(0);
    sendAll(bridge, [{ event: "Started", data: { contentLength: 9 } }, { event: "Progress", data: { chunkLength: 2 } }]);
    await vi.advanceTimersByTimeAsync(100);
    await second;
    expect(progress).toEqual([[0, 9], [4, 9], [0, 9], [2, 9]]);
  });

  it("without the command bridge fails on its first call", async () => {
    await expect(installDesktopUpdate()).rejects.toBeInstanceOf(Error);
  });
});

describe("isNetworkError", () => {
  it.each([
    { failure: "Network is unreachable", network: true },
    { failure: "CONNECTION refused", network: true },
    { failure: "request timeout after 15000 ms", network: true },
    { failure: "timeouts", network: true },
    { failure: "Download was cut short", network: true },
    { failure: "failed to fetch the manifest", network: true },
    { failure: "prefetching", network: true },
    { failure: new Error("Connection reset by peer"), network: true },
    { failure: new TypeError("Failed to FETCH"), network: true },
    { failure: "signature verification failed", network: false },
    { failure: new Error(""), network: false },
    { failure: new Error(NO_UPDATE_TEXT), network: false },
    // A plain object is "[object Object]", whatever it holds.
    { failure: { message: "network down" }, network: false },
    { failure: undefined, network: false },
    { failure: null, network: false },
    { failure: 404, network: false },
    { failure: "", network: false },
    // The window shell's refusals and replies name a command, not the network.
    { failure: "command plugin:updater|download_and_install is not allowed for this page", network: false },
    { failure: new Error("command check_network is not allowed for this page"), network: false },
    { failure: "command check_network is only for the application's own pages", network: false },
    { failure: "plugin:updater|download is not available on this platform yet", network: false },
    { failure: "plugin:updater|fetch is not a command of this plug-in", network: false },
    // The self-updater's own texts still count.
    { failure: "the update download failed: Connection refused", network: true },
    { failure: "could not fetch the update manifest: Timeout was reached", network: true },
  ])("$failure: $network", ({ failure, network }) => {
    expect(isNetworkError(failure)).toBe(network);
  });
});

describe("describeError", () => {
  const unserialisable: Record<string, unknown> = { name: "loop" };
  unserialisable.self = unserialisable;
  const noPrototype = Object.create(null) as object;

  it.each([
    { name: "an error's message", failure: new Error("Install failed: disk full"), text: "Install failed: disk full" },
    { name: "an error with an empty message gives its name", failure: new Error(""), text: "Error" },
    { name: "a typed error with an empty message", failure: new RangeError(""), text: "RangeError" },
    { name: "a text, untrimmed", failure: "  bad signature \n", text: "  bad signature \n" },
    { name: "the empty text in JSON quotation marks", failure: "", text: '""' },
    { name: "a blank text in JSON quotation marks", failure: " \t", text: '" \\t"' },
    { name: "null as null", failure: null, text: "null" },
    { name: "an absent failure", failure: undefined, text: "undefined" },
    { name: "an object as JSON", failure: { code: 5, reason: "x" }, text: '{"code":5,"reason":"x"}' },
    { name: "an empty object", failure: {}, text: "[object Object]" },
    { name: "a number", failure: 42, text: "42" },
    { name: "false", failure: false, text: "false" },
    { name: "an object JSON cannot convert", failure: unserialisable, text: "[object Object]" },
    { name: "an object without a prototype", failure: noPrototype, text: "[object Object]" },
  ])("$name", ({ failure, text }) => {
    expect(describeError(failure)).toBe(text);
  });
});

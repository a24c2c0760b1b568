import { afterEach, describe, expect, it } from "vitest";
import { Channel, invoke } from "../../src/bridge";
import { HOME_URL } from "../../src/config";
import { checkConnectivity, isAllowedHomeUrl } from "../../src/launcher";
import { isDesktop, isDesktopShell, isMobile } from "../../src/shell";
import { APP_TEXTS } from "../../src/texts";
import { installBridge, removeBridge, setOnline, setUserAgent } from "./harness";

afterEach(() => {
  removeBridge();
  setUserAgent(undefined);
  setOnline(true);
});

describe("APP_TEXTS", () => {
  it("uses three full stops, never an ellipsis character", () => {
    expect(APP_TEXTS.retryingButton).toBe("Проверяем сеть...");
    expect(APP_TEXTS.loading).toBe("Загрузка...");
    for (const text of Object.values(APP_TEXTS)) expect(text).not.toContain("\u2026");
  });
});

describe("shell detection", () => {
  const IPAD = "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15";
  const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
  it.each([
    { bridge: "internals", ua: IPAD, shell: true, desktop: true },
    { bridge: "public API", ua: IPAD, shell: true, desktop: true },
    { bridge: "none", ua: IPAD, shell: false, desktop: false },
    { bridge: "none", ua: "Mozilla/5.0 (Linux; ANDROID 14)", shell: false, desktop: false },
    { bridge: "none", ua: LINUX, shell: false, desktop: true },
  ])("bridge $bridge, $ua: shell $shell, desktop $desktop", ({ bridge, ua, shell, desktop }) => {
    if (bridge === "internals") installBridge({});
    if (bridge === "public API") (window as unknown as Record<string, unknown>).__WSH__ = { core: {} };
    setUserAgent(ua);
    expect(isDesktopShell()).toBe(shell);
    expect(isDesktop()).toBe(desktop);
    expect(isMobile()).toBe(false);
  });
});

describe("command bridge", () => {
  it("sends an empty object when a call has no arguments", async () => {
    const bridge = installBridge({ retry_connection: [{ value: null }] });
    await expect(invoke("retry_connection")).resolves.toBeNull();
    expect(bridge.calls[0]?.args).toEqual({});
  });

  it("resolves with the answer and rejects with the command's error text", async () => {
    installBridge({ check_network: [{ value: true }], open_main_window: [{ reject: "Main window failed" }] });
    await expect(invoke("check_network", { url: HOME_URL })).resolves.toBe(true);
    await expect(invoke("open_main_window", { url: HOME_URL })).rejects.toBe("Main window failed");
  });

  it("rejects when there is no bridge", async () => {
    await expect(invoke("check_network", { url: HOME_URL })).rejects.toBeInstanceOf(Error);
  });
});

describe("progress channel", () => {
  function channelOf(bridge: ReturnType<typeof installBridge>) {
    const got: unknown[] = [];
    const channel = new Channel<string>((m) => got.push(m));
    const send = bridge.channels.get(channel.id)!;
    return { channel, got, send };
  }

  it("serialises as its callback id", () => {
    const bridge = installBridge({});
    const { channel } = channelOf(bridge);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });

  it.each([
    { name: "in order", order: [0, 1, 2, "end3"], delivered: ["m0", "m1", "m2"], closed: true },
    { name: "reversed, end first", order: ["end3", 2, 1, 0], delivered: ["m0", "m1", "m2"], closed: true },
    { name: "shuffled, duplicates dropped", order: [1, 1, 0, 2, 0], delivered: ["m0", "m1", "m2"], closed: false },
    { name: "a gap holds the rest back", order: [0, 2, 3, "end4"], delivered: ["m0"], closed: false },
    { name: "nothing after the end is taken", order: [0, "end1", 1, 2], delivered: ["m0"], closed: true },
  ])("$name", ({ order, delivered, closed }) => {
    const bridge = installBridge({});
    const { channel, got, send } = channelOf(bridge);
    for (const item of order) {
      if (typeof item === "string") send({ index: Number(item.slice(3)), end: true });
      else send({ index: item, message: `m${item}` });
    }
    expect(got).toEqual(delivered);
    expect(bridge.unregistered.includes(channel.id)).toBe(closed);
  });

  it("closes only once the message before the end mark has been handled", () => {
    const bridge = installBridge({});
    const { channel, got, send } = channelOf(bridge);
    send({ index: 0, message: "m0" });
    send({ index: 2, end: true });
    expect(bridge.unregistered).toEqual([]);
    send({ index: 1, message: "m1" });
    expect(got).toEqual(["m0", "m1"]);
    expect(bridge.unregistered).toEqual([channel.id]);
  });
});

describe("isAllowedHomeUrl", () => {
  it("holds the default home page", () => expect(HOME_URL).toBe("https://pelnor.ru/"));
  it.each([
    ["https://pelnor.ru/", true],
    ["https://pelnor.ru/some/page?x=1#y", true],
    ["https://PELNOR.ru/", true],
    ["http://pelnor.ru/", false],
    ["https://pelnor.ru:8443/", false],
    ["https://www.pelnor.ru/", false],
    ["https://pelnor.ru.evil.test/", false],
    ["https://evil.test/?pelnor.ru", false],
    ["pelnor.ru", false],
    ["", false],
    ["not a url", false],
  ])("%s -> %s", (url, allowed) => {
    expect(isAllowedHomeUrl(url)).toBe(allowed);
  });
});

describe("checkConnectivity", () => {
  it.each([
    { name: "browser offline: false without asking", online: false, bridge: { value: true }, result: false, asked: false },
    { name: "outside the shell: true", online: true, bridge: undefined, result: true, asked: false },
    { name: "shell says true", online: true, bridge: { value: true }, result: true, asked: true },
    { name: "shell says false", online: true, bridge: { value: false }, result: false, asked: true },
    { name: "shell rejects: false", online: true, bridge: { reject: "probe failed" }, result: false, asked: true },
  ])("$name", async ({ online, bridge, result, asked }) => {
    setOnline(online);
    const fake = bridge ? installBridge({ check_network: [bridge] }) : undefined;
    await expect(checkConnectivity()).resolves.toBe(result);
    expect((fake?.calls ?? []).map((c) => c.args)).toEqual(asked ? [{ url: HOME_URL }] : []);
  });
});

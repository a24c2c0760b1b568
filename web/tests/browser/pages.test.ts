// The exported pages in Chromium, served as the embedded-asset scheme serves them.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  DIST_DIR,
  HOME_URL,
  type PageOptions,
  type TestPage,
  calls,
  hydration,
  openPage,
  screenshot,
  styleOf,
} from "./browser";
import { serveExport, type StaticServer } from "./server";

let server: StaticServer;
let current: TestPage | undefined;

beforeAll(async () => {
  server = await serveExport(DIST_DIR);
});
afterAll(async () => {
  await server?.close();
});
afterEach(async () => {
  await current?.close();
  current = undefined;
});

async function open(pathname: string, options?: PageOptions): Promise<TestPage> {
  current = await openPage(server.origin, pathname, options);
  return current;
}

const WHITE = "rgb(255, 255, 255)";
const TEXT_PROPS = ["color", "font-size", "font-weight", "letter-spacing", "margin-top", "margin-bottom", "text-align"];
const BOX_PROPS = [
  "background-color",
  "border-top-left-radius",
  "border-bottom-right-radius",
  "overflow",
  "padding-left",
  "padding-right",
  "align-items",
  "justify-content",
];

/** Waits until every picture on the page has loaded, so screenshots show them. */
async function picturesLoaded(t: TestPage): Promise<string[]> {
  return t.page.evaluate(async () => {
    const uris = [...document.querySelectorAll<HTMLElement>("#root [style]")]
      .map((el) => /url\("?([^")]+)"?\)/.exec(el.style.backgroundImage || el.style.maskImage)?.[1])
      .filter((u): u is string => !!u);
    await Promise.all(
      uris.map(
        (u) =>
          new Promise<void>((resolve, reject) => {
            const img = new Image();
            img.onload = () => resolve();
            img.onerror = () => reject(new Error(`picture failed: ${u}`));
            img.src = u;
          }),
      ),
    );
    return uris;
  });
}

async function expectTakenOver(t: TestPage) {
  const h = await hydration(t.page);
  expect(h.before.length).toBeGreaterThan(0);
  expect(h.after).toBe(h.before);
  expect(h.kept).toBe(true);
  expect(t.problems).toEqual([]);
}

async function pageLook(t: TestPage) {
  return t.page.evaluate(() => {
    const of = (el: HTMLElement) => {
      const cs = getComputedStyle(el);
      return { background: cs.backgroundColor, overflow: cs.overflow, margin: cs.marginTop };
    };
    return { html: of(document.documentElement), body: of(document.body) };
  });
}

describe("launcher", () => {
  it("before its script runs: the rounded #191919 panel, PELNOR, Загрузка, an empty 220x220 box", async () => {
    const t = await open("/", { blockScript: true, bridge: { check_network: ["hold"] } });
    expect(await styleOf(t.page, "loading", BOX_PROPS)).toMatchObject({
      width: 620,
      height: 620,
      "background-color": "rgb(25, 25, 25)",
      "border-top-left-radius": "28px",
      "border-bottom-right-radius": "28px",
      overflow: "hidden",
    });
    expect(await styleOf(t.page, "brand", TEXT_PROPS)).toMatchObject({
      color: WHITE,
      "font-size": "22px",
      "font-weight": "700",
      "letter-spacing": "1.5px",
      "margin-top": "12px",
    });
    expect(await styleOf(t.page, "loadingStatus", TEXT_PROPS)).toMatchObject({
      color: WHITE,
      "font-size": "13px",
      "margin-top": "8px",
    });
    const image = await styleOf(t.page, "loadingImage", ["background-image"]);
    expect([image.width, image.height]).toEqual([220, 220]);
    const layer = await t.page.$eval('[data-testid="loadingImage"] > div', (el) => getComputedStyle(el).backgroundImage);
    expect(layer).toBe("none");
    expect(await t.page.textContent("#root")).toBe("PELNORЗагрузка");
    expect(await t.page.title()).toBe("");
    expect(await calls(t.page)).toEqual([]);
    await screenshot(t.page, "launcher-prerendered");
  });

  it("takes the markup over, starts the animated head, and opens the main window 3000 ms after the check", async () => {
    const t = await open("/", { clock: true, bridge: { check_network: [{ value: true }], open_main_window: ["hold"] } });
    await t.page.clock.runFor(100);
    await expectTakenOver(t);
    const uris = await picturesLoaded(t);
    expect(uris).toHaveLength(1);
    expect(uris[0]).toMatch(/^\/assets\/assets\/robot-head-loading\.[0-9a-f]{32}\.gif$/);
    expect(await pageLook(t)).toEqual({
      html: { background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px" },
      body: { background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px" },
    });
    expect(await calls(t.page)).toEqual([{ cmd: "check_network", args: { url: HOME_URL } }]);
    await t.page.clock.runFor(2800);
    expect(await calls(t.page)).toHaveLength(1);
    await t.page.clock.runFor(200);
    expect(await calls(t.page)).toEqual([
      { cmd: "check_network", args: { url: HOME_URL } },
      { cmd: "open_main_window", args: { url: HOME_URL } },
    ]);
    expect(await t.page.textContent("#root")).toBe("PELNORЗагрузка");
    await screenshot(t.page, "launcher-loading");
  });

  it("offline screen: texts, colours and sizes", async () => {
    const t = await open("/", { bridge: { check_network: [{ value: false }] } });
    await t.page.waitForSelector('[data-testid="title"]');
    await picturesLoaded(t);
    expect(await styleOf(t.page, "message", BOX_PROPS)).toMatchObject({
      width: 620,
      height: 620,
      "background-color": "rgb(18, 18, 18)",
      "border-top-left-radius": "28px",
      "padding-left": "24px",
      "padding-right": "24px",
      overflow: "hidden",
      "align-items": "center",
      "justify-content": "center",
    });
    const image = await styleOf(t.page, "image", ["margin-bottom"]);
    expect(image).toMatchObject({ width: 208, height: 208, "margin-bottom": "10px" });
    expect(await t.page.textContent('[data-testid="title"]')).toBe("Нет подключения к интернету");
    expect(await styleOf(t.page, "title", TEXT_PROPS)).toMatchObject({
      color: WHITE,
      "font-size": "20px",
      "font-weight": "700",
      "margin-bottom": "10px",
    });
    expect(await t.page.textContent('[data-testid="subtitle"]')).toBe("Проверьте сеть, отключите VPN и попробуйте снова.");
    expect(await styleOf(t.page, "subtitle", TEXT_PROPS)).toMatchObject({
      color: "rgb(125, 125, 125)",
      "font-size": "14px",
      "text-align": "center",
      "margin-bottom": "20px",
    });
    const button = await styleOf(t.page, "button", [
      "min-width",
      "padding-top",
      "padding-left",
      "border-top-left-radius",
      "border-top-width",
      "border-top-color",
      "border-top-style",
      "background-color",
      "cursor",
    ]);
    expect(button).toMatchObject({
      "min-width": "170px",
      "padding-top": "11px",
      "padding-left": "16px",
      "border-top-left-radius": "10px",
      "border-top-width": "1px",
      "border-top-color": "rgb(43, 43, 43)",
      "border-top-style": "solid",
      "background-color": "rgb(32, 32, 32)",
      cursor: "pointer",
    });
    expect(button.width).toBeGreaterThanOrEqual(170);
    expect(await t.page.textContent('[data-testid="buttonText"]')).toBe("Повторить");
    expect(await styleOf(t.page, "buttonText", TEXT_PROPS)).toMatchObject({
      color: WHITE,
      "font-size": "14px",
      "font-weight": "600",
    });
    expect(t.problems).toEqual([]);
    await screenshot(t.page, "launcher-offline");

    // Held down: opacity 0.7 and scale 0.985.
    const box = (await t.page.$('[data-testid="button"]'))!;
    const b = (await box.boundingBox())!;
    await t.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await t.page.mouse.down();
    expect(await styleOf(t.page, "button", ["opacity", "transform"])).toMatchObject({
      opacity: "0.7",
      transform: "matrix(0.985, 0, 0, 0.985, 0, 0)",
    });
  });

  it("retry: one check for two presses, disabled with the spinner, then 250 ms more", async () => {
    const t = await open("/", { clock: true, bridge: { check_network: [{ value: false }, "hold", { value: false }] } });
    await t.page.clock.runFor(50);
    await t.page.click('[data-testid="button"]');
    await t.page.click('[data-testid="button"]', { force: true });
    expect((await calls(t.page)).filter((c) => c.cmd === "check_network")).toHaveLength(2);
    expect(await t.page.textContent('[data-testid="buttonText"]')).toBe("Проверяем сеть...");
    expect(await t.page.getAttribute('[data-testid="button"]', "aria-disabled")).toBe("true");
    expect(await styleOf(t.page, "button", ["opacity", "cursor"])).toMatchObject({ opacity: "0.86", cursor: "auto" });
    const spinner = await styleOf(t.page, "spinner", [
      "margin-right",
      "animation-duration",
      "animation-timing-function",
      "animation-iteration-count",
    ]);
    expect(spinner).toMatchObject({
      width: 20,
      height: 20,
      "margin-right": "8px",
      "animation-duration": "0.75s",
      "animation-timing-function": "linear",
      "animation-iteration-count": "infinite",
    });
    const circles = await t.page.$$eval('[data-testid="spinner"] circle', (cs) =>
      cs.map((c) => ["r", "stroke", "stroke-width", "fill", "opacity", "stroke-dasharray", "stroke-dashoffset"].map((a) => c.getAttribute(a))),
    );
    expect(circles).toEqual([
      ["14", "#ffffff", "4", "none", "0.2", null, null],
      ["14", "#ffffff", "4", "none", null, "80", "60"],
    ]);
    expect(await t.page.getAttribute('[data-testid="spinner"] svg', "viewBox")).toBe("0 0 32 32");
    await screenshot(t.page, "launcher-retrying");

    await t.page.evaluate(() => (window as unknown as { __settle: Function }).__settle("check_network", true, false));
    await t.page.clock.runFor(249);
    expect(await t.page.textContent('[data-testid="buttonText"]')).toBe("Проверяем сеть...");
    await t.page.clock.runFor(1);
    expect(await t.page.textContent('[data-testid="buttonText"]')).toBe("Повторить");
    expect(await t.page.getAttribute('[data-testid="button"]', "aria-disabled")).toBeNull();
    expect(t.problems).toEqual([]);
  });

  it("error screen after a rejected open; reload shows the loading screen and checks again", async () => {
    const t = await open("/", {
      clock: true,
      bridge: { check_network: [{ value: true }, "hold"], open_main_window: [{ reject: "Main window failed" }] },
    });
    await t.page.clock.runFor(3100);
    expect(await t.page.textContent('[data-testid="title"]')).toBe("Ошибка загрузки");
    expect(await t.page.textContent('[data-testid="subtitle"]')).toBe("Не удалось открыть веб-приложение.");
    expect(await t.page.textContent('[data-testid="button"]')).toBe("Перезагрузить");
    expect(await t.page.$('[data-testid="image"]')).toBeNull();
    expect(await styleOf(t.page, "message", ["background-color"])).toMatchObject({ "background-color": "rgb(18, 18, 18)" });
    expect(await t.page.textContent("#root")).not.toContain("Main window failed");
    expect(t.problems).toEqual([]);
    await screenshot(t.page, "launcher-error");
    await t.page.click('[data-testid="button"]');
    expect(await t.page.textContent("#root")).toBe("PELNORЗагрузка");
    expect((await calls(t.page)).map((c) => c.cmd)).toEqual(["check_network", "open_main_window", "check_network"]);
  });

  it("on a Windows user agent: square corners and an opaque #191919 page, taken over without a mismatch", async () => {
    const t = await open("/", {
      userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36",
      bridge: { check_network: ["hold"] },
    });
    await t.page.waitForFunction(
      () => getComputedStyle(document.querySelector('[data-testid="loading"]')!).borderTopLeftRadius === "0px",
    );
    expect(await styleOf(t.page, "window", BOX_PROPS)).toMatchObject({
      "background-color": "rgb(25, 25, 25)",
      "border-top-left-radius": "0px",
    });
    expect(await styleOf(t.page, "loading", BOX_PROPS)).toMatchObject({ "border-bottom-right-radius": "0px" });
    const look = await pageLook(t);
    expect(look.html.background).toBe("rgb(25, 25, 25)");
    expect(look.body.background).toBe("rgb(25, 25, 25)");
    expect((await hydration(t.page)).kept).toBe(true);
    expect(t.problems).toEqual([]);
    await picturesLoaded(t);
    await screenshot(t.page, "launcher-windows");
  });

  it("outside the shell: loading for 30000 ms, then the error screen", async () => {
    const t = await open("/", { clock: true });
    await t.page.clock.runFor(29000);
    expect(await t.page.textContent("#root")).toBe("PELNORЗагрузка");
    await t.page.clock.runFor(1100);
    expect(await t.page.textContent('[data-testid="title"]')).toBe("Ошибка загрузки");
    expect(t.problems).toEqual([]);
  });

  it("the browser going offline shows the offline screen without a shell call", async () => {
    const t = await open("/", { bridge: { check_network: ["hold"] } });
    await t.page.waitForFunction(() => (window as unknown as { __calls: unknown[] }).__calls.length === 1);
    await t.page.context().setOffline(true);
    await t.page.waitForSelector('[data-testid="title"]');
    expect(await t.page.textContent('[data-testid="title"]')).toBe("Нет подключения к интернету");
    await t.page.click('[data-testid="button"]');
    expect((await calls(t.page)).map((c) => c.cmd)).toEqual(["check_network"]);
  });
});

describe("network overlay", () => {
  const viewport = { width: 1000, height: 700 };

  it("starts offline, taken over; #121212 page; the Desktop shell's phases switch it", async () => {
    const t = await open("/network-overlay", { viewport, bridge: { retry_connection: ["hold"] } });
    await picturesLoaded(t);
    await expectTakenOver(t);
    expect(await pageLook(t)).toMatchObject({
      html: { background: "rgb(18, 18, 18)" },
      body: { background: "rgb(18, 18, 18)", margin: "0px" },
    });
    expect(await styleOf(t.page, "message", BOX_PROPS)).toMatchObject({
      width: 1000,
      height: 700,
      "background-color": "rgb(18, 18, 18)",
      "padding-left": "24px",
      "padding-right": "24px",
      "align-items": "center",
      "justify-content": "center",
    });
    expect(await styleOf(t.page, "image", ["margin-bottom"])).toMatchObject({ width: 208, height: 208, "margin-bottom": "10px" });
    expect(await styleOf(t.page, "title", TEXT_PROPS)).toMatchObject({ color: WHITE, "font-size": "20px", "font-weight": "700" });
    expect(await styleOf(t.page, "subtitle", TEXT_PROPS)).toMatchObject({ color: "rgb(125, 125, 125)", "text-align": "center" });
    expect(await styleOf(t.page, "button", ["min-width", "background-color", "border-top-color"])).toMatchObject({
      "min-width": "170px",
      "background-color": "rgb(32, 32, 32)",
      "border-top-color": "rgb(43, 43, 43)",
    });
    expect(await t.page.textContent("#root")).toBe(
      "Нет подключения к интернетуПроверьте сеть, отключите VPN и попробуйте снова.Повторить",
    );
    await screenshot(t.page, "network-overlay-offline");

    const send = (detail: unknown) =>
      t.page.evaluate((d) => window.dispatchEvent(new CustomEvent("pelnor:network-state", { detail: d })), detail);
    await send("loading");
    await t.page.waitForSelector('[data-testid="loadingText"]');
    expect(await t.page.textContent("#root")).toBe("Восстанавливаем соединение...");
    expect(await styleOf(t.page, "loadingText", TEXT_PROPS)).toMatchObject({
      color: WHITE,
      "font-size": "14px",
      "font-weight": "600",
    });
    const uris = await picturesLoaded(t);
    expect(uris[0]).toMatch(/robot-head-loading\.[0-9a-f]{32}\.gif$/);
    await screenshot(t.page, "network-overlay-loading");

    for (const ignored of ["Offline", "error", null, {}, 1]) await send(ignored);
    expect(await t.page.textContent("#root")).toBe("Восстанавливаем соединение...");
    await send("offline");
    await t.page.click('[data-testid="button"]');
    expect(await t.page.textContent("#root")).toBe("Восстанавливаем соединение...");
    expect(await calls(t.page)).toEqual([{ cmd: "retry_connection", args: {} }]);
    expect(t.problems).toEqual([]);
  });

  it.each(["/network-overlay/", "/%6Eetwork-overlay"])("is reached at %s as well", async (path) => {
    const t = await open(path, { viewport });
    await expectTakenOver(t);
    expect(await t.page.textContent('[data-testid="title"]')).toBe("Нет подключения к интернету");
  });
});

describe("update overlay", () => {
  const viewport = { width: 1040, height: 680 };
  const CHECK = "plugin:updater|check";
  const DOWNLOAD = "plugin:updater|download_and_install";
  const UPDATE = { rid: 3, currentVersion: "1.0.3", version: "1.1.0", body: "", date: "", rawJson: {} };
  const IDLE_TEXT =
    "Обновление PelnorДоступно новое обновлениеПриложение будет перезапущено после установки. Если сейчас идёт генерация или важная операция, нажмите \u201cПозже\u201d и обновитесь после завершения.ПозжеОбновить";

  const sendDetails = (t: TestPage, detail: unknown) =>
    t.page.evaluate((d) => window.dispatchEvent(new CustomEvent("pelnor:update-details", { detail: d })), detail);

  const box = async (t: TestPage, testId: string) => (await (await t.page.$(`[data-testid="${testId}"]`))!.boundingBox())!;

  /** The idle card's look, the same before and after the script takes it over. */
  async function expectIdleCard(t: TestPage) {
    expect(await t.page.textContent("#root")).toBe(IDLE_TEXT);
    expect(
      await styleOf(t.page, "overlay", ["background-color", "padding-top", "padding-left", "align-items", "justify-content"]),
    ).toMatchObject({
      width: 1040,
      height: 680,
      "background-color": "rgba(10, 10, 10, 0.62)",
      "padding-top": "28px",
      "padding-left": "28px",
      "align-items": "center",
      "justify-content": "center",
    });
    expect(await styleOf(t.page, "backdrop", ["position", "top", "left", "cursor"])).toMatchObject({
      width: 1040,
      height: 680,
      position: "absolute",
      top: "0px",
      left: "0px",
      cursor: "pointer",
    });
    expect(
      await styleOf(t.page, "card", [
        "background-color",
        "border-top-left-radius",
        "border-bottom-right-radius",
        "border-top-width",
        "border-top-style",
        "border-top-color",
        "padding-top",
        "padding-bottom",
        "padding-left",
        "padding-right",
        "box-shadow",
      ]),
    ).toMatchObject({
      width: 520,
      "background-color": "rgb(32, 32, 32)",
      "border-top-left-radius": "26px",
      "border-bottom-right-radius": "26px",
      "border-top-width": "1px",
      "border-top-style": "solid",
      "border-top-color": "rgba(255, 255, 255, 0.09)",
      "padding-top": "24px",
      "padding-bottom": "22px",
      "padding-left": "26px",
      "padding-right": "26px",
      "box-shadow": "rgba(0, 0, 0, 0.42) 0px 0px 32px 0px",
    });
    const card = await box(t, "card");
    expect(card.x + card.width / 2).toBeCloseTo(520, 0);
    expect(card.y + card.height / 2).toBeCloseTo(340, 0);
    expect(await styleOf(t.page, "headerRow", ["flex-direction", "align-items", "column-gap", "margin-bottom"])).toMatchObject({
      "flex-direction": "row",
      "align-items": "center",
      "column-gap": "9px",
      "margin-bottom": "14px",
    });
    expect(await styleOf(t.page, "glowDot", ["border-top-left-radius", "background-color", "box-shadow"])).toMatchObject({
      width: 9,
      height: 9,
      "border-top-left-radius": "5px",
      "background-color": "rgb(215, 255, 157)",
      "box-shadow": "rgba(186, 255, 114, 0.9) 0px 0px 10px 0px",
    });
    expect(await styleOf(t.page, "kicker", TEXT_PROPS)).toMatchObject({
      color: "rgb(167, 167, 167)",
      "font-size": "13px",
      "font-weight": "700",
      "letter-spacing": "0.2px",
    });
    expect(await styleOf(t.page, "title", [...TEXT_PROPS, "line-height"])).toMatchObject({
      color: WHITE,
      "font-size": "25px",
      "font-weight": "800",
      "line-height": "31px",
      "margin-bottom": "12px",
    });
    expect(await styleOf(t.page, "message", [...TEXT_PROPS, "line-height"])).toMatchObject({
      color: "rgb(154, 154, 154)",
      "font-size": "15px",
      "font-weight": "600",
      "line-height": "22px",
    });
    expect(await styleOf(t.page, "actions", ["flex-direction", "justify-content", "column-gap", "margin-top"])).toMatchObject({
      "flex-direction": "row",
      "justify-content": "flex-end",
      "column-gap": "10px",
      "margin-top": "24px",
    });
    const BUTTON_PROPS = ["min-width", "border-top-left-radius", "background-color", "align-items", "justify-content", "opacity"];
    const later = await styleOf(t.page, "laterButton", BUTTON_PROPS);
    const update = await styleOf(t.page, "updateButton", BUTTON_PROPS);
    for (const [b, background] of [
      [later, "rgb(48, 48, 48)"],
      [update, "rgb(244, 244, 244)"],
    ] as const) {
      expect(b).toMatchObject({
        width: 132,
        height: 46,
        "min-width": "132px",
        "border-top-left-radius": "23px",
        "background-color": background,
        "align-items": "center",
        "justify-content": "center",
        opacity: "1",
      });
    }
    // Packed to the right, later first, 10 px apart.
    const laterBox = await box(t, "laterButton");
    const updateBox = await box(t, "updateButton");
    expect(laterBox.x + laterBox.width + 10).toBeCloseTo(updateBox.x, 0);
    expect(updateBox.x + updateBox.width).toBeCloseTo(card.x + card.width - 27, 0);
    expect(await styleOf(t.page, "laterText", TEXT_PROPS)).toMatchObject({ color: WHITE, "font-size": "15px", "font-weight": "800" });
    expect(await styleOf(t.page, "updateText", TEXT_PROPS)).toMatchObject({
      color: "rgb(20, 20, 20)",
      "font-size": "15px",
      "font-weight": "800",
    });
  }

  it("before its script runs: the idle card without details", async () => {
    const t = await open("/update-overlay", { viewport, blockScript: true, bridge: {} });
    await expectIdleCard(t);
    expect(await t.page.$('[data-testid="notes"]')).toBeNull();
    expect(await t.page.$('[data-testid="error"]')).toBeNull();
    expect(await t.page.$('[data-testid="progressRow"]')).toBeNull();
    await screenshot(t.page, "update-overlay-prerendered");
  });

  it("taken over without a mismatch: the same card on a transparent page", async () => {
    const t = await open("/update-overlay", { viewport, bridge: {} });
    await t.page.waitForFunction(() => document.documentElement.style.overflow === "hidden");
    await expectTakenOver(t);
    await expectIdleCard(t);
    expect(await pageLook(t)).toEqual({
      html: { background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px" },
      body: { background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px" },
    });
    await screenshot(t.page, "update-overlay-idle");
    expect(await calls(t.page)).toEqual([]);
  });

  it("details, a download with progress, a failure on the card; presses and their looks", async () => {
    const t = await open("/update-overlay", {
      viewport,
      bridge: { [CHECK]: [{ value: UPDATE }], [DOWNLOAD]: ["hold"], hide_update_overlay: [{ value: null }] },
    });
    await t.page.waitForFunction(() => document.documentElement.style.overflow === "hidden");
    await sendDetails(t, { version: "1.1.0", notes: "Новое:\n- быстрее\n- надёжнее" });
    expect(await t.page.textContent('[data-testid="title"]')).toBe("Доступна версия 1.1.0");
    expect(await t.page.textContent('[data-testid="notes"]')).toBe("Новое:\n- быстрее\n- надёжнее");
    const notes = await styleOf(t.page, "notes", [
      ...TEXT_PROPS,
      "line-height",
      "padding-top",
      "padding-left",
      "border-top-left-radius",
      "background-color",
      "white-space",
    ]);
    expect(notes).toMatchObject({
      color: "rgb(207, 207, 207)",
      "font-size": "13px",
      "line-height": "19px",
      "margin-top": "14px",
      "padding-top": "12px",
      "padding-left": "12px",
      "border-top-left-radius": "14px",
      // 0.045 of alpha, kept in 8 bits.
      "background-color": "rgba(255, 255, 255, 0.043)",
      "white-space": "pre-wrap",
    });
    // Three lines of 19 px inside 12 px of padding.
    expect(notes.height).toBe(3 * 19 + 24);
    await screenshot(t.page, "update-overlay-notes");

    // Held down: opacity 0.78 and scale 0.985.
    const later = await box(t, "laterButton");
    await t.page.mouse.move(later.x + 10, later.y + 10);
    await t.page.mouse.down();
    expect(await styleOf(t.page, "laterButton", ["opacity", "transform"])).toMatchObject({
      opacity: "0.78",
      transform: "matrix(0.985, 0, 0, 0.985, 0, 0)",
    });
    await t.page.mouse.up();
    await t.page.mouse.click(20, 20);
    expect((await calls(t.page)).map((c) => c.cmd)).toEqual(["hide_update_overlay", "hide_update_overlay"]);

    await t.page.click('[data-testid="updateButton"]');
    await t.page.waitForFunction(() => (window as unknown as { __calls: { cmd: string }[] }).__calls.length === 4);
    const channel = await t.page.evaluate(() => {
      const w = window as unknown as { __calls: { cmd: string; args: { onEvent: string } }[] };
      return Number(w.__calls.at(-1)!.args.onEvent.split(":")[1]);
    });
    await t.page.evaluate((id) => {
      const send = (window as unknown as { __channels: Record<number, (d: unknown) => void> }).__channels[id]!;
      send({ index: 0, message: { event: "Started", data: { contentLength: 2000 } } });
      send({ index: 1, message: { event: "Progress", data: { chunkLength: 850 } } });
    }, channel);
    await t.page.waitForFunction(() => document.querySelector('[data-testid="progressText"]')?.textContent === "Загрузка обновления 43%");
    expect(await styleOf(t.page, "progressRow", ["flex-direction", "align-items", "column-gap", "margin-top"])).toMatchObject({
      "flex-direction": "row",
      "align-items": "center",
      "column-gap": "10px",
      "margin-top": "18px",
    });
    expect(await styleOf(t.page, "progressText", TEXT_PROPS)).toMatchObject({
      color: "rgb(215, 255, 157)",
      "font-size": "14px",
      "font-weight": "700",
    });
    expect(await styleOf(t.page, "spinner", ["animation-duration", "animation-iteration-count"])).toMatchObject({
      width: 20,
      height: 20,
      "animation-duration": "0.75s",
      "animation-iteration-count": "infinite",
    });
    expect(await t.page.$$eval('[data-testid="spinner"] circle', (cs) => cs.map((c) => c.getAttribute("stroke")))).toEqual([
      "#d7ff9d",
      "#d7ff9d",
    ]);
    for (const id of ["laterButton", "updateButton"]) {
      expect(await styleOf(t.page, id, ["opacity", "cursor"])).toMatchObject({ opacity: "0.52", cursor: "auto" });
      expect(await t.page.getAttribute(`[data-testid="${id}"]`, "tabindex")).toBeNull();
    }
    await t.page.mouse.click(20, 20);
    await t.page.click('[data-testid="laterButton"]', { force: true });
    expect((await calls(t.page)).map((c) => c.cmd)).toEqual(["hide_update_overlay", "hide_update_overlay", "plugin:updater|check", DOWNLOAD]);
    await screenshot(t.page, "update-overlay-downloading");

    await t.page.evaluate(() =>
      (window as unknown as { __settle: Function }).__settle("plugin:updater|download_and_install", false, "Signature verification failed"),
    );
    await t.page.waitForSelector('[data-testid="error"]');
    expect(await t.page.textContent('[data-testid="error"]')).toBe("Не удалось установить обновление: Signature verification failed");
    expect(await styleOf(t.page, "error", TEXT_PROPS)).toMatchObject({
      color: "rgb(255, 139, 139)",
      "font-size": "13px",
      "font-weight": "700",
      "margin-top": "14px",
    });
    expect(await t.page.$('[data-testid="progressRow"]')).toBeNull();
    expect(await styleOf(t.page, "updateButton", ["opacity"])).toMatchObject({ opacity: "1" });
    expect(t.problems).toEqual(['error: Pelnor update install failed Signature verification failed']);
    await screenshot(t.page, "update-overlay-failed");
  });

  it("a network failure counts down on the card, re-checks and tries again", async () => {
    const t = await open("/update-overlay", {
      viewport,
      clock: true,
      bridge: {
        [CHECK]: [{ value: UPDATE }, "hold", { value: null }],
        [DOWNLOAD]: [{ reject: "Network error: connection reset" }, "hold"],
      },
    });
    await t.page.clock.runFor(100);
    await t.page.click('[data-testid="updateButton"]');
    await t.page.clock.runFor(10);
    expect(await t.page.textContent('[data-testid="progressText"]')).toBe("Связь потеряна. Повторная попытка через 6 сек...");
    await screenshot(t.page, "update-overlay-countdown");
    await t.page.clock.runFor(5000);
    expect(await t.page.textContent('[data-testid="progressText"]')).toBe("Связь потеряна. Повторная попытка через 1 сек...");
    await t.page.clock.runFor(1000);
    expect(await t.page.textContent('[data-testid="progressText"]')).toBe("Проверяем обновление повторно...");
    await t.page.evaluate(() => (window as unknown as { __settle: Function }).__settle("plugin:updater|check", true, null));
    await t.page.clock.runFor(10);
    await t.page.waitForFunction(() => document.querySelector('[data-testid="error"]') !== null);
    expect(await t.page.textContent('[data-testid="error"]')).toBe(
      "Не удалось установить обновление: Обновление больше недоступно. Закройте окно и проверьте обновления ещё раз.",
    );
    expect((await calls(t.page)).map((c) => c.cmd)).toEqual([CHECK, DOWNLOAD, CHECK, CHECK]);
  });

  it.each([
    { name: "a narrow window: the card fills the width inside the padding", width: 400, height: 680, notes: "", cardWidth: 344 },
    { name: "notes too long for the window scroll inside their box; the buttons stay in view", width: 1040, height: 420, notes: "строка\n".repeat(80), cardWidth: 520 },
  ])("$name", async ({ width, height, notes, cardWidth }) => {
    const t = await open("/update-overlay", { viewport: { width, height }, bridge: {} });
    await t.page.waitForFunction(() => document.documentElement.style.overflow === "hidden");
    await sendDetails(t, { version: "1.1.0", notes });
    const card = await box(t, "card");
    expect(card.width).toBe(cardWidth);
    const update = await box(t, "updateButton");
    expect(update.y + update.height).toBeLessThanOrEqual(height - 28);
    expect(card.y).toBeGreaterThanOrEqual(28);
    await screenshot(t.page, `update-overlay-${width}x${height}`);
  });
});

describe("control capsule", () => {
  const UPDATE = { rid: 1, currentVersion: "1.0.3", version: "1.0.4", body: "Исправления" };
  const CAPSULE_PROPS = [
    "background-color",
    "border-top-left-radius",
    "border-top-width",
    "border-top-style",
    "border-top-color",
    "overflow",
  ];

  /** Where an element is, in CSS pixels of the viewport. */
  async function rectOf(t: TestPage, testId: string) {
    return t.page.$eval(`[data-testid="${testId}"]`, (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
  }

  /** What a press at the middle of the element would reach. */
  async function pressReaches(t: TestPage, testId: string) {
    return t.page.$eval(`[data-testid="${testId}"]`, (el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return !!hit && el.contains(hit);
    });
  }

  async function heightIs(t: TestPage, height: number) {
    await t.page.waitForFunction(
      // The style is set when the animation starts; the box gets there when it ends.
      (h) => {
        const el = document.querySelector<HTMLElement>('[data-testid="capsule"]');
        return el?.style.height === `${h}px` && el.getBoundingClientRect().height === h;
      },
      height,
    );
  }

  it("before its script runs: the collapsed capsule with three dots, the actions invisible and not pressable", async () => {
    const t = await open("/sidebar-toggle", { blockScript: true, viewport: { width: 48, height: 48 } });
    expect(await rectOf(t, "capsule")).toEqual({ x: 4, y: 8, width: 40, height: 40 });
    expect(await styleOf(t.page, "capsule", CAPSULE_PROPS)).toMatchObject({
      "background-color": "rgba(38, 38, 38, 0.97)",
      "border-top-left-radius": "20px",
      "border-top-width": "1px",
      "border-top-style": "solid",
      "border-top-color": "rgba(255, 255, 255, 0.08)",
      overflow: "hidden",
    });
    const dots = await t.page.$$eval('[data-testid="trigger"] > div > div', (els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        const cs = getComputedStyle(el);
        return [r.x, r.y, r.width, r.height, cs.borderTopLeftRadius, cs.backgroundColor];
      }),
    );
    expect(dots).toEqual([
      [14, 25, 4, 4, "2px", WHITE],
      [22, 25, 4, 4, "2px", WHITE],
      [30, 25, 4, 4, "2px", WHITE],
    ]);
    expect(await styleOf(t.page, "actions", ["opacity", "pointer-events"])).toMatchObject({
      opacity: "0",
      "pointer-events": "none",
    });
    expect(await t.page.getAttribute('[data-testid="trigger"]', "aria-label")).toBe("Открыть меню");
    expect(await t.page.$('[data-testid="update"]')).toBeNull();
    expect(await t.page.$('[data-testid="firefly"]')).toBeNull();
    expect(await t.page.textContent("#root")).toBe("");
    await screenshot(t.page, "sidebar-toggle-prerendered");
  });

  it("taken over; a press asks for the tall webview and grows to 120, its actions on top; pressed looks", async () => {
    const t = await open("/sidebar-toggle", {
      viewport: { width: 48, height: 168 },
      bridge: { "plugin:updater|check": [{ value: null }] },
    });
    await expectTakenOver(t);
    expect(await rectOf(t, "capsule")).toEqual({ x: 4, y: 128, width: 40, height: 40 });
    expect(await pressReaches(t, "home")).toBe(false);
    await t.page.click('[data-testid="trigger"]');
    await heightIs(t, 120);
    expect(await rectOf(t, "capsule")).toEqual({ x: 4, y: 48, width: 40, height: 120 });
    expect(await rectOf(t, "home")).toEqual({ x: 8, y: 55, width: 32, height: 32 });
    expect(await rectOf(t, "reload")).toEqual({ x: 8, y: 91, width: 32, height: 32 });
    expect(await rectOf(t, "trigger")).toEqual({ x: 4, y: 127, width: 40, height: 40 });
    expect(await styleOf(t.page, "home", ["border-top-left-radius", "background-color"])).toMatchObject({
      "border-top-left-radius": "16px",
      "background-color": "rgba(255, 255, 255, 0.05)",
    });
    const icon = await t.page.$eval('[data-testid="home"] > div', (el) => {
      const layer = getComputedStyle(el.firstElementChild!);
      return [el.getBoundingClientRect().width, layer.backgroundColor, layer.maskImage || layer.webkitMaskImage];
    });
    expect(icon[0]).toBe(16);
    expect(icon[1]).toBe(WHITE);
    expect(icon[2]).toMatch(/home\.[0-9a-f]{32}\.png/);
    expect(await pressReaches(t, "home")).toBe(true);
    expect(await t.page.getAttribute('[data-testid="trigger"]', "aria-label")).toBe("Закрыть меню");
    expect(await t.page.getAttribute('[data-testid="home"]', "aria-label")).toBe("На главную");
    expect(await t.page.getAttribute('[data-testid="reload"]', "aria-label")).toBe("Обновить страницу");
    await t.page.click('[data-testid="home"]');
    await t.page.click('[data-testid="reload"]');
    await screenshot(t.page, "sidebar-toggle-open");

    const b = await rectOf(t, "reload");
    await t.page.mouse.move(b.x + 16, b.y + 16);
    await t.page.mouse.down();
    expect(await styleOf(t.page, "reload", ["background-color", "transform"])).toMatchObject({
      "background-color": "rgba(255, 255, 255, 0.13)",
      transform: "matrix(0.94, 0, 0, 0.94, 0, 0)",
    });
    await t.page.mouse.up();
    expect(await calls(t.page)).toEqual([
      { cmd: "plugin:updater|check", args: { timeout: 15000 } },
      { cmd: "set_control_expanded", args: { expanded: true } },
      { cmd: "navigate_home", args: {} },
      { cmd: "reload_content", args: {} },
      { cmd: "reload_content", args: {} },
    ]);
    expect(t.problems).toEqual([]);
  });

  it("with an update: the firefly on the collapsed trigger, the glowing UP button on top of the 160 capsule", async () => {
    const t = await open("/sidebar-toggle", {
      viewport: { width: 48, height: 168 },
      bridge: { "plugin:updater|check": [{ value: UPDATE }], show_update_overlay: ["hold"] },
    });
    await t.page.waitForSelector('[data-testid="firefly"]');
    // 6 px from the trigger's top and right edge, whatever its breathing scale.
    const firefly = await rectOf(t, "firefly");
    expect(firefly.x + firefly.width / 2).toBeCloseTo(4 + 40 - 6 - 4.5, 3);
    expect(firefly.y + firefly.height / 2).toBeCloseTo(127 + 6 + 4.5, 3);
    expect(await styleOf(t.page, "firefly", ["box-shadow", "pointer-events", "border-top-left-radius"])).toMatchObject({
      "box-shadow": "rgba(186, 255, 114, 0.95) 0px 0px 9px 0px",
      "pointer-events": "none",
      "border-top-left-radius": "5px",
    });
    await screenshot(t.page, "sidebar-toggle-update-collapsed");
    await t.page.click('[data-testid="trigger"]');
    await heightIs(t, 160);
    expect(await rectOf(t, "capsule")).toEqual({ x: 4, y: 8, width: 40, height: 160 });
    expect(await rectOf(t, "update")).toEqual({ x: 8, y: 15, width: 32, height: 32 });
    expect(await t.page.$('[data-testid="firefly"]')).toBeNull();
    expect(
      await styleOf(t.page, "update", ["background-color", "border-top-color", "border-top-width", "box-shadow"]),
    ).toMatchObject({
      "background-color": "rgba(152, 255, 105, 0.16)",
      "border-top-color": "rgba(185, 255, 128, 0.34)",
      "border-top-width": "1px",
      "box-shadow": "rgba(186, 255, 114, 0.55) 0px 0px 10px 0px",
    });
    const text = await t.page.$eval('[data-testid="update"] > div', (el) => {
      const cs = getComputedStyle(el);
      return [el.textContent, cs.color, cs.fontSize, cs.fontWeight, cs.letterSpacing];
    });
    expect(text).toEqual(["UP", "rgb(215, 255, 157)", "10px", "800", "0.2px"]);
    expect(await t.page.getAttribute('[data-testid="update"]', "aria-label")).toBe("Установить обновление");
    await screenshot(t.page, "sidebar-toggle-update-open");
    await t.page.click('[data-testid="update"]');
    expect((await calls(t.page)).at(-1)).toEqual({ cmd: "show_update_overlay", args: { version: "1.0.4", notes: "Исправления" } });
    await t.page.evaluate(() => (window as unknown as { __settle: Function }).__settle("show_update_overlay", true, null));
    await heightIs(t, 40);
    expect((await calls(t.page)).at(-1)).toEqual({ cmd: "set_control_expanded", args: { expanded: false } });
    expect(t.problems).toEqual([]);
  });
});

describe("other routes", () => {
  it.each(["/sidebar-toggle"])("%s: transparent page with overflow hidden, taken over", async (path) => {
    const t = await open(path, { viewport: { width: 48, height: 48 } });
    await expectTakenOver(t);
    expect(await pageLook(t)).toEqual({
      html: { background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px" },
      body: { background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px" },
    });
    await screenshot(t.page, path.slice(1));
  });

  it("/index.html gets the launcher's file but the not-found screen, rendered afresh", async () => {
    const t = await open("/index.html");
    await t.page.waitForFunction(() => document.body.textContent?.includes("Страница не найдена"));
    expect(await t.page.$('[data-route="+not-found"]')).not.toBeNull();
    expect(t.problems).toEqual([]);
    await screenshot(t.page, "not-found");
  });

  it("/_sitemap lists the routes", async () => {
    const t = await open("/_sitemap");
    await t.page.waitForSelector('[data-route="_sitemap"]');
    expect(await t.page.textContent("#root")).toBe("Страницы//network-overlay/sidebar-toggle/update-overlay");
    expect(t.problems).toEqual([]);
  });
});

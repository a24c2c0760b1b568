// The desktop context script of the content webview in Chromium: filled in
// as the shell fills it, injected before every document, on pages that route
// handlers serve for the service's hosts and for others. Nothing reaches the
// network: every request is answered or refused by the handlers.

import { readFileSync } from "node:fs";
import path from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { BROWSER_ARGS, CHROMIUM } from "./browser";

// The same template and cases that shell/tests/lib/desktop_context_fill_test.cpp
// holds the shell's own output to.
const TEMPLATE = readFileSync(path.resolve(__dirname, "../../../shell/src/lib/desktop_context.js"), "utf8");
const FIXTURE = JSON.parse(readFileSync(path.resolve(__dirname, "fixtures/desktop_context_cases.json"), "utf8")) as {
  homeHost: string;
  homeUrl: string;
  cases: { installationId: string; context: string }[];
};
const HOME_HOST = FIXTURE.homeHost;
const PLAIN = FIXTURE.cases[0]!;
const ODD = FIXTURE.cases[1]!;

/** The shell's rule: each placeholder is there once; the home host goes in first. */
function fillIn(template: string, homeHost: string, contextJson: string): string {
  let text = template;
  for (const [placeholder, value] of [
    ["PELNOR_HOME_HOST_JSON", JSON.stringify(homeHost)],
    ["PELNOR_CONTEXT_JSON", contextJson],
  ] as const) {
    const parts = text.split(placeholder);
    if (parts.length !== 2) throw new Error(`the template must hold ${placeholder} once`);
    text = parts[0] + value + parts[1];
  }
  return text;
}

const COOKIE_NAMES = [
  "pelnor_native_app",
  "pelnor_client",
  "pelnor_platform",
  "pelnor_installation_id",
  "pelnor_app_version",
];

function expectedCookies(context: Record<string, unknown>): Record<string, string> {
  return {
    pelnor_native_app: "1",
    pelnor_client: encodeURIComponent(String(context.client)),
    pelnor_platform: encodeURIComponent(String(context.platform)),
    pelnor_installation_id: encodeURIComponent(String(context.installationId)),
    pelnor_app_version: encodeURIComponent(String(context.appVersion)),
  };
}

/** "a=1; b=2" as a map, the identity cookies only. */
function cookieMap(header: string | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const part of (header ?? "").split(/;\s*/)) {
    const eq = part.indexOf("=");
    if (eq > 0 && COOKIE_NAMES.includes(part.slice(0, eq))) out[part.slice(0, eq)] = part.slice(eq + 1);
  }
  return out;
}

// Hosts the route handlers answer, any path; everything else is refused.
const SERVED = new Set(["pelnor.ru", "www.pelnor.ru", "id.vk.com", "evilpelnor.ru"]);

// Each served document notes what the site's own first script sees.
const PAGE = `<!doctype html><html><head><title>page</title>
<script>window.__seenByPage = { native: window.__PELNOR_NATIVE_APP__ === true, cookie: document.cookie };</script>
</head><body><p>page</p></body></html>`;

interface Seen {
  url: string;
  navigation: boolean;
  cookie: string | null;
}

interface Site {
  context: BrowserContext;
  page: Page;
  /** Requests the handlers answered, in order. */
  seen: Seen[];
  problems: string[];
}

let browser: Browser;
let current: Site | undefined;

beforeAll(async () => {
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS });
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await current?.context.close();
  current = undefined;
});

// Runs before the desktop context script: records its event and notes that
// nothing of the script was there yet, which shows the order held.
function listen() {
  const w = window as unknown as Record<string, unknown>;
  const events: unknown[] = [];
  w.__events = events;
  w.__listenerFirst = !("ReactNativeWebView" in window) || !!w.__rnwPlanted;
  window.addEventListener("pelnor:native-context", (e) => {
    const detail = (e as CustomEvent).detail;
    events.push({
      custom: e instanceof CustomEvent,
      sameAsGlobal: detail === w.__PELNOR_DEVICE_CONTEXT__,
      nativeSet: w.__PELNOR_NATIVE_APP__ === true,
      cookie: document.cookie,
      detail: JSON.parse(JSON.stringify(detail)),
    });
  });
}

// A bridge object of the page's own, there before the script runs.
function plantBridge() {
  const w = window as unknown as Record<string, unknown>;
  w.__rnwPlanted = true;
  w.ReactNativeWebView = { keep: "mine", postMessage: () => "old" };
}

async function openSite(contextJson: string, options: { existingBridge?: boolean } = {}): Promise<Site> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const seen: Seen[] = [];
  const problems: string[] = [];
  await context.route("**/*", async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (!SERVED.has(url.hostname) || url.protocol !== "https:") {
      problems.push(`unexpected request: ${request.url()}`);
      await route.abort();
      return;
    }
    seen.push({
      url: request.url(),
      navigation: request.isNavigationRequest(),
      cookie: await request.headerValue("cookie"),
    });
    if (request.isNavigationRequest()) {
      await route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: PAGE });
    } else {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  page.on("pageerror", (err) => problems.push(`pageerror: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" || msg.type() === "warning") problems.push(`${msg.type()}: ${msg.text()}`);
  });
  if (options.existingBridge) await page.addInitScript(plantBridge);
  await page.addInitScript(listen);
  await page.addInitScript(fillIn(TEMPLATE, HOME_HOST, contextJson));
  current = { context, page, seen, problems };
  return current;
}

async function globals(page: Page) {
  return page.evaluate(() => {
    const w = window as unknown as Record<string, unknown>;
    const bridge = w.ReactNativeWebView as { postMessage?: unknown; keep?: unknown } | undefined;
    return {
      hasNative: "__PELNOR_NATIVE_APP__" in window,
      native: w.__PELNOR_NATIVE_APP__,
      hasContext: "__PELNOR_DEVICE_CONTEXT__" in window,
      context: w.__PELNOR_DEVICE_CONTEXT__ === undefined ? undefined : JSON.parse(JSON.stringify(w.__PELNOR_DEVICE_CONTEXT__)),
      events: w.__events as { custom: boolean; sameAsGlobal: boolean; nativeSet: boolean; cookie: string; detail: unknown }[],
      listenerFirst: w.__listenerFirst,
      seenByPage: w.__seenByPage as { native: boolean; cookie: string } | undefined,
      cookie: (() => {
        try {
          return document.cookie;
        } catch {
          return "(no cookie access)"; // about:blank has an opaque origin
        }
      })(),
      postMessage: typeof bridge?.postMessage,
      postMessageArity: typeof bridge?.postMessage === "function" ? (bridge.postMessage as () => void).length : -1,
      keep: bridge?.keep,
      // The script keeps its names to itself.
      leaked: ["context", "homeHost", "isPelnor", "isHomeHost", "cookieAttributes"].filter((n) => n in window),
    };
  });
}

describe("on the service's hosts", () => {
  it.each([
    ["the home host", "https://pelnor.ru/"],
    ["a subdomain", "https://www.pelnor.ru/feed?x=1"],
  ])("on %s: five cookies, the globals and the event", async (_name, url) => {
    const site = await openSite(PLAIN.context);
    const context = JSON.parse(PLAIN.context) as Record<string, unknown>;
    const cookies = expectedCookies(context);
    await site.page.goto(url, { waitUntil: "load" });

    const g = await globals(site.page);
    expect(g.listenerFirst).toBe(true);
    expect(g.native).toBe(true);
    expect(g.context).toEqual(context);
    expect(g.leaked).toEqual([]);
    expect(g.postMessage).toBe("function");
    // One event, raised after the cookies and the globals were set.
    expect(g.events).toHaveLength(1);
    expect(g.events[0]).toMatchObject({ custom: true, sameAsGlobal: true, nativeSet: true, detail: context });
    expect(cookieMap(g.events[0]!.cookie)).toEqual(cookies);
    // The site's own first script already sees all of it.
    expect(g.seenByPage?.native).toBe(true);
    expect(cookieMap(g.seenByPage?.cookie)).toEqual(cookies);
    expect(cookieMap(g.cookie)).toEqual(cookies);

    // The attributes, as the cookie store keeps them.
    const stored = await site.context.cookies();
    expect(stored.map((c) => c.name).sort()).toEqual([...COOKIE_NAMES].sort());
    const yearFromNow = Date.now() / 1000 + 31536000;
    for (const c of stored) {
      expect(c.value).toBe(cookies[c.name]);
      expect(c).toMatchObject({ domain: `.${HOME_HOST}`, path: "/", secure: true, httpOnly: false, sameSite: "Lax" });
      expect(Math.abs(c.expires - yearFromNow)).toBeLessThan(120);
    }

    // The next request to the home host carries them; the first had none.
    expect(site.seen[0]).toMatchObject({ url, navigation: true, cookie: null });
    await site.page.goto(`https://${HOME_HOST}/second`, { waitUntil: "load" });
    const second = site.seen.filter((s) => s.navigation).at(-1)!;
    expect(second.url).toBe(`https://${HOME_HOST}/second`);
    expect(cookieMap(second.cookie)).toEqual(cookies);
    expect(site.problems).toEqual([]);
  });

  it("percent-encodes an installation id read from the file, and keeps it whole in the context", async () => {
    const site = await openSite(ODD.context);
    await site.page.goto(`https://${HOME_HOST}/`, { waitUntil: "load" });
    const g = await globals(site.page);
    expect(g.context.installationId).toBe(ODD.installationId);
    const cookie = cookieMap(g.cookie).pelnor_installation_id!;
    expect(cookie).toBe(encodeURIComponent(ODD.installationId));
    expect(decodeURIComponent(cookie)).toBe(ODD.installationId);
    // The other four are still there: the id's ";" and "=" did not cut it.
    expect(cookieMap(g.cookie)).toEqual(expectedCookies(JSON.parse(ODD.context)));
    await site.page.goto(`https://${HOME_HOST}/again`, { waitUntil: "load" });
    expect(cookieMap(site.seen.at(-1)!.cookie).pelnor_installation_id).toBe(cookie);
    expect(site.problems).toEqual([]);
  });
});

describe("on other pages", () => {
  it.each([
    ["a sign-in host", "https://id.vk.com/authorize?client_id=1"],
    ["a host that only ends like the home host", "https://evilpelnor.ru/"],
    ["about:blank", "about:blank"],
  ])("on %s: no cookie, no global, no event, but the message bridge", async (_name, url) => {
    const site = await openSite(PLAIN.context);
    await site.page.goto(url, { waitUntil: "load" });
    const g = await globals(site.page);
    expect(g.listenerFirst).toBe(true);
    expect(g.postMessage).toBe("function");
    expect(g.postMessageArity).toBe(1);
    expect(g).toMatchObject({ hasNative: false, hasContext: false, events: [], leaked: [] });
    if (url !== "about:blank") {
      expect(g.cookie).toBe("");
      expect(g.seenByPage).toEqual({ native: false, cookie: "" });
    }
    expect(await site.context.cookies()).toEqual([]);
    expect(site.problems).toEqual([]);
  });

  it.each([
    ["the home host", "https://pelnor.ru/"],
    ["a sign-in host", "https://id.vk.com/"],
  ])("keeps a bridge object the page already has, on %s", async (_name, url) => {
    const site = await openSite(PLAIN.context, { existingBridge: true });
    await site.page.goto(url, { waitUntil: "load" });
    const g = await globals(site.page);
    expect(g.keep).toBe("mine");
    expect(g.postMessageArity).toBe(1);
    // Its postMessage is the script's now, not the page's.
    expect(await site.page.evaluate(() => (window as unknown as { ReactNativeWebView: { postMessage(d: string): unknown } }).ReactNativeWebView.postMessage("{}"))).toBeUndefined();
    expect(site.problems).toEqual([]);
  });
});

describe("the message bridge", () => {
  const TYPE = "pelnor:webview:clear-cache-and-reload";
  const START = `https://${HOME_HOST}/app/start?from=1`;
  const msg = (payload?: unknown) => JSON.stringify(payload === undefined ? { type: TYPE } : { type: TYPE, payload });
  const to = (targetUrl: unknown) => msg({ targetUrl });

  type Outcome = { replace: string } | "reload" | "nothing";
  // [name, page, arguments of postMessage, outcome]
  const cases: [string, string, unknown[], Outcome][] = [
    ["a relative target on the home host", START, [to("next?tab=2")], { replace: `https://${HOME_HOST}/app/next?tab=2` }],
    ["a rooted target on a subdomain page", "https://www.pelnor.ru/app/start", [to("/feed")], { replace: "https://www.pelnor.ru/feed" }],
    ["an https target on a subdomain", START, [to("https://www.pelnor.ru/x?y=1")], { replace: "https://www.pelnor.ru/x?y=1" }],
    ["an upper-case home URL", START, [to("HTTPS://PELNOR.RU/Case")], { replace: `https://${HOME_HOST}/Case` }],
    ["a home target on another port", START, [to("https://pelnor.ru:8443/p")], { replace: "https://pelnor.ru:8443/p" }],
    ["a home target from a sign-in page", "https://id.vk.com/authorize", [to(`https://${HOME_HOST}/back`)], { replace: `https://${HOME_HOST}/back` }],
    ["an extra argument", START, [to("/one"), to("/two")], { replace: `https://${HOME_HOST}/one` }],
    ["an http target", START, [to(`http://${HOME_HOST}/x`)], "reload"],
    ["a target on another host", START, [to("https://evilpelnor.ru/x")], "reload"],
    ["a scheme-relative target on another host", START, [to("//evilpelnor.ru/x")], "reload"],
    ["a host that starts like the home host", START, [to("https://pelnor.ru.other.test/")], "reload"],
    ["a javascript: target", START, [to("javascript:window.__ran=1")], "reload"],
    ["a relative target on a sign-in page", "https://id.vk.com/authorize", [to("/next")], "reload"],
    ["no payload", START, [msg()], "reload"],
    ["a null payload", START, [msg(null)], "reload"],
    ["a payload without targetUrl", START, [msg({})], "reload"],
    ["a number as targetUrl", START, [to(42)], "reload"],
    ["a null targetUrl", START, [to(null)], "reload"],
    ["a list as targetUrl", START, [to([`https://${HOME_HOST}/x`])], "reload"],
    ["another type", START, [JSON.stringify({ type: "pelnor:webview:reload", payload: { targetUrl: "/x" } })], "nothing"],
    ["the type in capitals", START, [JSON.stringify({ type: TYPE.toUpperCase() })], "nothing"],
    ["no type", START, [JSON.stringify({ payload: { targetUrl: "/x" } })], "nothing"],
    ["text that is not JSON", START, ["{type:"], "nothing"],
    ["the text null", START, ["null"], "nothing"],
    ["a number", START, [5], "nothing"],
    ["an object instead of text", START, [{ type: TYPE }], "nothing"],
    ["no argument", START, [], "nothing"],
    ["empty text", START, [""], "nothing"],
    ["a target that is no valid URL", START, [to("https://[bad")], "nothing"],
  ];

  it.each(cases)("%s", async (_name, from, args, outcome) => {
    const site = await openSite(PLAIN.context);
    await site.page.goto(from, { waitUntil: "load" });
    const historyBefore = await site.page.evaluate(() => {
      (window as unknown as { __doc: string }).__doc = "before";
      return history.length;
    });
    const mark = site.seen.length;
    const loaded = outcome === "nothing" ? undefined : site.page.waitForEvent("load", { timeout: 10000 });
    // From a task of the page's own, so that a navigation does not cut the
    // evaluation short and a thrown error shows as a page error.
    await site.page.evaluate((args) => {
      setTimeout(() => (window as unknown as { ReactNativeWebView: { postMessage(...a: unknown[]): void } }).ReactNativeWebView.postMessage(...args), 0);
    }, args);
    if (loaded) await loaded;
    else await site.page.waitForTimeout(500);

    const navigations = site.seen.slice(mark).filter((s) => s.navigation).map((s) => s.url);
    const after = await site.page.evaluate(() => ({
      doc: (window as unknown as { __doc?: string }).__doc,
      history: history.length,
      ran: (window as unknown as { __ran?: number }).__ran,
    }));
    if (outcome === "nothing") {
      expect(navigations).toEqual([]);
      expect(after.doc).toBe("before");
      expect(site.page.url()).toBe(from);
    } else {
      const expected = outcome === "reload" ? from : outcome.replace;
      expect(navigations).toEqual([expected]);
      expect(site.page.url()).toBe(expected);
      expect(after.doc).toBeUndefined();
    }
    // Neither a replacement nor a reload adds a history entry.
    expect(after.history).toBe(historyBefore);
    expect(after.ran).toBeUndefined();
    expect(site.problems).toEqual([]);
  });
});

// Chromium from Debian, driven by playwright-core, with a stand-in for the
// command bridge installed before any page script runs.

import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const CHROMIUM = process.env.PELNOR_CHROMIUM ?? "/usr/bin/chromium";
export const SCREENS_DIR = process.env.PELNOR_SCREENS_DIR ?? path.resolve(__dirname, "../../.build/screens");
export const DIST_DIR = process.env.PELNOR_DIST_DIR ?? path.resolve(__dirname, "../../../dist");
export const HOME_URL = process.env.PELNOR_HOME_URL || "https://pelnor.ru/";

export const BROWSER_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** How the stand-in answers a command: at once or after `after` ms, or held until the test settles it. */
export type Answer = { value?: unknown; reject?: unknown; after?: number } | "hold";

export interface PageOptions {
  /** Answers by command; without it the page runs as in an ordinary browser. */
  bridge?: Record<string, Answer[]>;
  userAgent?: string;
  viewport?: { width: number; height: number };
  /** Fake, paused timers from before the page loads (Playwright's clock). */
  clock?: boolean;
  /** Keep the script bundle from loading: the page as it is before any script. */
  blockScript?: boolean;
}

export interface TestPage {
  page: Page;
  problems: string[];
  close(): Promise<void>;
}

// Runs in the page before its own scripts.
function prepare({ bridge, userAgent }: { bridge?: Record<string, Answer[]>; userAgent?: string }) {
  const w = window as unknown as Record<string, unknown>;
  if (userAgent) Object.defineProperty(Navigator.prototype, "userAgent", { get: () => userAgent });
  if (bridge) {
    const calls: { cmd: string; args: unknown }[] = [];
    const held: { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const taken: Record<string, number> = {};
    w.__calls = calls;
    w.__settle = (cmd: string, ok: boolean, value: unknown) => {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error(`no held call of ${cmd}`);
      const [h] = held.splice(i, 1);
      if (ok) h!.resolve(value);
      else h!.reject(value);
    };
    let nextId = 1;
    const channels: Record<number, (data: unknown) => void> = {};
    w.__channels = channels;
    w.__WSH_INTERNALS__ = {
      metadata: { currentWindow: { label: "test" }, currentWebview: { label: "test" } },
      invoke(cmd: string, args: unknown) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        const list = bridge[cmd] ?? [{ value: null }];
        const n = taken[cmd] ?? 0;
        taken[cmd] = n + 1;
        const answer = list[Math.min(n, list.length - 1)] ?? { value: null };
        return new Promise((resolve, reject) => {
          if (answer === "hold") {
            held.push({ cmd, resolve, reject });
            return;
          }
          setTimeout(() => ("reject" in answer ? reject(answer.reject) : resolve(answer.value ?? null)), answer.after ?? 0);
        });
      },
      // Kept so that a test can send progress messages: __channels[id]({ index, message }).
      transformCallback: (callback: (data: unknown) => void) => {
        const id = nextId++;
        channels[id] = callback;
        return id;
      },
      unregisterCallback: () => {},
    };
  }
  // The markup as the HTML file left it, before the deferred bundle runs.
  document.addEventListener("readystatechange", () => {
    if (document.readyState !== "interactive") return;
    const root = document.getElementById("root");
    w.__before = root?.innerHTML ?? null;
    w.__beforeNodes = root ? [...root.querySelectorAll("*")] : [];
  });
}

export async function openPage(origin: string, pathname: string, options: PageOptions = {}): Promise<TestPage> {
  const profile = mkdtempSync(path.join(tmpdir(), "pelnor-chromium-"));
  const context: BrowserContext = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: BROWSER_ARGS,
    viewport: options.viewport ?? { width: 620, height: 620 },
    offline: false,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems: string[] = [];
  page.on("console", (msg) => {
    if (msg.type() === "error" || msg.type() === "warning") problems.push(`${msg.type()}: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`pageerror: ${err.message}`));
  page.on("requestfailed", (req) => {
    if (!options.blockScript) problems.push(`request failed: ${req.url()}`);
  });
  if (options.blockScript) await page.route("**/_app/entry-*.js", (route) => route.abort());
  await page.addInitScript(prepare, { bridge: options.bridge, userAgent: options.userAgent });
  if (options.clock) {
    // Paused: time moves only when a test runs the clock on.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(origin + pathname, { waitUntil: "load" });
  return {
    page,
    problems,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(SCREENS_DIR, { recursive: true });
  const file = path.join(SCREENS_DIR, `${name}.png`);
  await page.screenshot({ path: file, omitBackground: true });
  return file;
}

export interface Box {
  width: number;
  height: number;
}

/** Computed style values and size of the element with this test id. */
export async function styleOf(page: Page, testId: string, props: string[]): Promise<Record<string, string> & Box> {
  return page.$eval(
    `[data-testid="${testId}"]`,
    (el, props) => {
      const cs = getComputedStyle(el);
      // Layout size: transforms (the spinner's turn, the pressed scale) left out.
      const h = el as HTMLElement;
      const out: Record<string, string | number> = { width: h.offsetWidth, height: h.offsetHeight };
      for (const p of props) out[p] = cs.getPropertyValue(p);
      return out as Record<string, string> & Box;
    },
    props,
  );
}

export async function calls(page: Page): Promise<{ cmd: string; args: unknown }[]> {
  return page.evaluate(() => (window as unknown as { __calls: { cmd: string; args: unknown }[] }).__calls);
}

/**
 * Whether the script took the pre-rendered markup over: every element that
 * the HTML file held is still in the document, and the markup is unchanged
 * apart from the pictures that start loading once the script runs (tinted
 * ones included).
 */
export async function hydration(page: Page): Promise<{ kept: boolean; before: string; after: string }> {
  return page.evaluate(() => {
    const w = window as unknown as { __before: string; __beforeNodes: Element[] };
    const root = document.getElementById("root")!;
    const copy = root.cloneNode(true) as HTMLElement;
    for (const el of copy.querySelectorAll<HTMLElement>("[style]")) {
      el.style.removeProperty("background-image");
      // A tinted picture: its colour shows through the picture's mask.
      if (el.style.maskImage) {
        for (const p of ["mask-image", "-webkit-mask-image", "background-color"]) el.style.removeProperty(p);
      }
      if (el.getAttribute("style") === "") el.removeAttribute("style");
    }
    return {
      kept: w.__beforeNodes.length > 0 && w.__beforeNodes.every((n) => n.isConnected && root.contains(n)),
      before: w.__before,
      after: copy.innerHTML,
    };
  });
}

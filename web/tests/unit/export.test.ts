// @vitest-environment node
// The static export as the Desktop shell embeds it, built by the real build script.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { JSDOM } from "jsdom";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const WEB = path.resolve(__dirname, "../..");
const dirs: string[] = [];

function build(env: Record<string, string> = {}): Map<string, Buffer> {
  const out = mkdtempSync(path.join(tmpdir(), "pelnor-export-"));
  dirs.push(out);
  execFileSync(process.execPath, ["scripts/build.mjs", "--out", out], {
    cwd: WEB,
    env: { ...process.env, PELNOR_HOME_URL: "", ...env },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const files = new Map<string, Buffer>();
  const walk = (dir: string, prefix: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full, `${prefix}/${name}`);
      else files.set(`${prefix}/${name}`, readFileSync(full));
    }
  };
  walk(out, "");
  return files;
}

const md5 = (b: Buffer) => createHash("md5").update(b).digest("hex");

let files: Map<string, Buffer>;
let bundleKey: string;
const text = (key: string) => files.get(key)!.toString("utf8");

beforeAll(() => {
  files = build();
  bundleKey = [...files.keys()].find((k) => k.startsWith("/_app/entry-"))!;
});
afterAll(() => {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

const PAGES = [
  "/index.html",
  "/network-overlay.html",
  "/sidebar-toggle.html",
  "/update-overlay.html",
  "/+not-found.html",
  "/_sitemap.html",
];

describe("file set", () => {
  it("has the pages, the bundle named by its digest, the images by theirs, favicon and route manifest", () => {
    expect(bundleKey).toMatch(/^\/_app\/entry-[0-9a-f]{32}\.js$/);
    expect(bundleKey).toBe(`/_app/entry-${md5(files.get(bundleKey)!)}.js`);
    const images = [...files.keys()].filter((k) => k.startsWith("/assets/")).sort();
    expect(images.map((k) => k.replace(/\.[0-9a-f]{32}\./, ".<md5>."))).toEqual([
      "/assets/assets/home.<md5>.png",
      "/assets/assets/refresh.<md5>.png",
      "/assets/assets/robot-head-loading.<md5>.gif",
      "/assets/assets/robot-head.<md5>.png",
    ]);
    for (const key of images) expect(key).toContain(`.${md5(files.get(key)!)}.`);
    expect([...files.keys()].sort()).toEqual(
      [...PAGES, bundleKey, "/_app/.routes.json", "/favicon.ico", ...images].sort(),
    );
    expect(JSON.parse(text("/_app/.routes.json"))).toEqual({ redirects: [] });
  });

  it("puts the image records with their pixel sizes into the bundle", () => {
    const bundle = text(bundleKey);
    const gif = [...files.keys()].find((k) => k.endsWith(".gif"))!;
    const g = files.get(gif)!;
    expect(g.toString("latin1", 0, 6)).toBe("GIF89a");
    const record = new RegExp(`"?uri"?:"${gif.replace(/[.+]/g, "\\$&")}","?width"?:(\\d+),"?height"?:(\\d+)`).exec(bundle);
    expect(record?.slice(1).map(Number)).toEqual([g.readUInt16LE(6), g.readUInt16LE(8)]);
  });

  it("is deterministic, and takes the home page from PELNOR_HOME_URL", () => {
    const again = build();
    expect([...again.keys()].sort()).toEqual([...files.keys()].sort());
    for (const [key, bytes] of files) expect(again.get(key)!.equals(bytes), key).toBe(true);

    expect(text(bundleKey)).toContain('"https://pelnor.ru/"');
    const other = build({ PELNOR_HOME_URL: "https://pelnor.test/home" });
    const otherBundle = [...other.keys()].find((k) => k.startsWith("/_app/entry-"))!;
    expect(otherBundle).not.toBe(bundleKey);
    expect(other.get(otherBundle)!.toString()).toContain('"https://pelnor.test/home"');
  });
});

describe("HTML files", () => {
  const HEAD =
    '<!DOCTYPE html><html lang="en"><head><title></title><meta charset="utf-8"/>' +
    '<meta name="viewport" content="width=device-width, initial-scale=1, shrink-to-fit=no"/>' +
    '<meta http-equiv="X-UA-Compatible" content="IE=edge"/>' +
    "<style";

  function parts(html: string) {
    const m = /^(.*<div id="root">)(.*)(<\/div><script src="([^"]+)" defer><\/script><\/body><\/html>)$/s.exec(html);
    if (!m) throw new Error("unexpected layout");
    return { head: m[1]!, root: m[2]!, tail: m[3]!, src: m[4]! };
  }

  it("share one head in the fixed order and load the bundle deferred", () => {
    const first = parts(text(PAGES[0]!));
    expect(first.head.startsWith(HEAD)).toBe(true);
    expect(first.src).toBe(bundleKey);
    for (const key of PAGES) {
      const p = parts(text(key));
      expect(p.head, key).toBe(first.head);
      expect(p.tail, key).toBe(first.tail);
    }
    const doc = new JSDOM(text("/index.html")).window.document;
    const head = [...doc.head.children].map((el) => el.outerHTML.replace(/<style([^>]*)>.*<\/style>/s, "<style$1>…</style>"));
    expect(head).toEqual([
      "<title></title>",
      '<meta charset="utf-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1, shrink-to-fit=no">',
      '<meta http-equiv="X-UA-Compatible" content="IE=edge">',
      '<style id="reset-sheet">…</style>',
      '<style id="shared-sheet">…</style>',
      '<script type="module">globalThis.__PELNOR_HYDRATE__=true</script>',
      '<link rel="icon" href="/favicon.ico">',
    ]);
    const styles = doc.head.querySelectorAll("style");
    expect(styles[0]!.textContent).toBe("#root,body,html{height:100%}body{overflow:hidden}#root{display:flex}");
    expect(doc.documentElement.getAttribute("style")).toBeNull();
    expect(doc.body.getAttribute("style")).toBeNull();
  });

  it("not-found and sitemap are the same bytes with an empty root", () => {
    expect(files.get("/+not-found.html")!.equals(files.get("/_sitemap.html")!)).toBe(true);
    expect(parts(text("/_sitemap.html")).root).toBe("");
  });

  it("use only classes that the shared sheet defines", () => {
    const sheet = sheetOf(text("/index.html"));
    for (const key of PAGES) {
      for (const m of text(key).matchAll(/class="([^"]*)"/g)) {
        for (const cls of m[1]!.split(" ")) expect(sheet.has(cls) || cls.startsWith("css-"), `${key}: ${cls}`).toBe(true);
      }
    }
  });
});

/** Class name -> declarations, from the atomic rules of the shared sheet. */
function sheetOf(html: string): Map<string, Record<string, string>> {
  const css = /<style id="shared-sheet">(.*?)<\/style>/s.exec(html)![1]!;
  const out = new Map<string, Record<string, string>>();
  for (const m of css.matchAll(/\.(r-[a-z0-9]+)\{([^:}]+):([^}]+)\}/g)) out.set(m[1]!, { [m[2]!]: m[3]! });
  return out;
}

function declsOf(el: Element, sheet: Map<string, Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const cls of el.classList) Object.assign(out, sheet.get(cls));
  return out;
}

describe("pre-rendered launcher page", () => {
  it("shows the rounded #191919 panel with the brand, \"Загрузка\" and an empty 220x220 image box", () => {
    const html = text("/index.html");
    const sheet = sheetOf(html);
    const doc = new JSDOM(html).window.document;
    const byId = (id: string) => doc.querySelector(`[data-testid="${id}"]`)!;

    expect(declsOf(byId("window"), sheet)).toMatchObject({
      "background-color": "transparent",
      "border-top-left-radius": "28px",
      "border-bottom-right-radius": "28px",
      overflow: "hidden",
      "flex-grow": "1",
    });
    expect(declsOf(byId("loading"), sheet)).toMatchObject({
      "background-color": "#191919",
      "border-top-right-radius": "28px",
      "border-bottom-left-radius": "28px",
      overflow: "hidden",
      "align-items": "center",
      "justify-content": "center",
    });
    const brand = byId("brand");
    expect(brand.tagName).toBe("DIV");
    expect(brand.getAttribute("dir")).toBe("auto");
    expect(brand.textContent).toBe("PELNOR");
    expect(declsOf(brand, sheet)).toEqual({
      color: "#ffffff",
      "font-size": "22px",
      "font-weight": "700",
      "letter-spacing": "1.5px",
      "margin-top": "12px",
    });
    expect(byId("loadingStatus").textContent).toBe("Загрузка");
    expect(declsOf(byId("loadingStatus"), sheet)).toEqual({ color: "#ffffff", "font-size": "13px", "margin-top": "8px" });

    const image = byId("loadingImage");
    expect(declsOf(image, sheet)).toEqual({ width: "220px", height: "220px", overflow: "hidden" });
    expect(image.children).toHaveLength(1);
    const layer = image.firstElementChild!;
    expect(layer.getAttribute("style")).toBeNull();
    expect(layer.children).toHaveLength(0);
    expect(declsOf(layer, sheet)).toMatchObject({ "background-size": "contain", position: "absolute" });

    // Only the loading screen: none of the others' texts.
    expect(doc.getElementById("root")!.textContent).toBe("PELNORЗагрузка");
  });

  it("the network overlay page holds the offline screen", () => {
    const doc = new JSDOM(text("/network-overlay.html")).window.document;
    expect(doc.getElementById("root")!.textContent).toBe(
      "Нет подключения к интернетуПроверьте сеть, отключите VPN и попробуйте снова.Повторить",
    );
  });
});

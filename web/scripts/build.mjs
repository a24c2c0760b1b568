// The static export: one script bundle, one pre-rendered HTML file per route,
// the images under their digest keys, the favicon and the route manifest.
//
//   node scripts/build.mjs [--out DIR]     (default: <checkout>/dist)
//
// PELNOR_HOME_URL sets the home page (the value CMake passes).

import { createRequire } from "node:module";
import { mkdirSync, readdirSync, renameSync, rmSync, rmdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import { pageHtml } from "./html.mjs";
import {
  DEFAULT_DIST_DIR,
  FAVICON_FILE,
  WEB_DIR,
  homeUrlSetting,
  loadImages,
  md5,
  projectFile,
  virtualModules,
} from "./project.mjs";

export const NOT_FOUND_FILES = ["/+not-found.html", "/_sitemap.html"];
export const ROUTE_MANIFEST_KEY = "/_app/.routes.json";

function virtualPlugin(modules) {
  return {
    name: "pelnor-virtual",
    setup(build) {
      build.onResolve({ filter: /^pelnor:/ }, (args) => {
        if (!(args.path in modules)) return { errors: [{ text: `unknown module ${args.path}` }] };
        return { path: args.path, namespace: "pelnor" };
      });
      build.onLoad({ filter: /.*/, namespace: "pelnor" }, (args) => ({
        contents: modules[args.path],
        loader: "js",
        resolveDir: WEB_DIR,
      }));
    },
  };
}

const common = (plugin) => ({
  absWorkingDir: WEB_DIR,
  bundle: true,
  write: false,
  jsx: "automatic",
  define: { "process.env.NODE_ENV": '"production"' },
  legalComments: "none",
  logLevel: "warning",
  plugins: [plugin],
});

async function renderPages(plugin) {
  const result = await esbuild.build({
    ...common(plugin),
    entryPoints: ["scripts/prerender.tsx"],
    outfile: "prerender.cjs",
    format: "cjs",
    platform: "node",
    target: "node20",
  });
  const dir = path.join(WEB_DIR, ".build", "prerender");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `prerender-${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2)}.cjs`);
  writeFileSync(file, result.outputFiles[0].contents);
  try {
    const prerender = createRequire(import.meta.url)(file);
    const pages = new Map();
    for (const route of prerender.routeNames) pages.set(route, prerender.renderRoute(route));
    return { pages, styleSheet: prerender.styleSheet() };
  } finally {
    rmSync(file, { force: true });
  }
}

async function clientBundle(plugin) {
  const result = await esbuild.build({
    ...common(plugin),
    entryPoints: ["src/entry.tsx"],
    outfile: "entry.js",
    format: "iife",
    platform: "browser",
    target: "es2020",
    minify: true,
  });
  return Buffer.from(result.outputFiles[0].contents);
}

/** Every file of the export: asset key -> bytes. */
export async function exportFiles({ homeUrl = homeUrlSetting(), log = console.warn } = {}) {
  const images = loadImages({ log });
  const plugin = virtualPlugin(virtualModules({ homeUrl, images: images.records }));
  const bundle = await clientBundle(plugin);
  const bundleKey = `/_app/entry-${md5(bundle)}.js`;
  const { pages, styleSheet } = await renderPages(plugin);

  const files = new Map();
  for (const [route, markup] of pages) {
    files.set(`/${route}.html`, Buffer.from(pageHtml({ styleSheet, rootMarkup: markup, bundleKey })));
  }
  const empty = Buffer.from(pageHtml({ styleSheet, rootMarkup: "", bundleKey }));
  for (const key of NOT_FOUND_FILES) files.set(key, empty);
  files.set(bundleKey, bundle);
  files.set(ROUTE_MANIFEST_KEY, Buffer.from(JSON.stringify({ redirects: [] })));
  for (const { key, bytes } of images.files) files.set(key, bytes);
  files.set("/favicon.ico", projectFile(FAVICON_FILE, { log }));
  return files;
}

function listFiles(dir, prefix = "") {
  let out = [];
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const key = `${prefix}/${e.name}`;
    if (e.isDirectory()) out = out.concat(listFiles(path.join(dir, e.name), key));
    else out.push(key);
  }
  return out;
}

function removeEmptyDirs(dir, top) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory()) removeEmptyDirs(path.join(dir, e.name), false);
  }
  if (!top && readdirSync(dir).length === 0) rmdirSync(dir);
}

/**
 * Writes the export. Each file is replaced whole (write, then rename), so a
 * reader never sees half a file; files of an earlier export are removed after.
 */
export async function buildSite({ outDir = DEFAULT_DIST_DIR, homeUrl, log } = {}) {
  const files = await exportFiles({ homeUrl, log });
  mkdirSync(outDir, { recursive: true });
  for (const [key, bytes] of files) {
    const target = path.join(outDir, ...key.split("/").filter(Boolean));
    mkdirSync(path.dirname(target), { recursive: true });
    const tmp = `${target}.${process.pid}.tmp`;
    writeFileSync(tmp, bytes);
    renameSync(tmp, target);
  }
  for (const key of listFiles(outDir)) {
    if (!files.has(key) && !key.endsWith(".tmp")) rmSync(path.join(outDir, ...key.split("/").filter(Boolean)));
  }
  removeEmptyDirs(outDir, true);
  return files;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const args = process.argv.slice(2);
  const at = args.indexOf("--out");
  const outDir = at >= 0 && args[at + 1] ? path.resolve(args[at + 1]) : DEFAULT_DIST_DIR;
  const files = await buildSite({ outDir });
  let total = 0;
  for (const bytes of files.values()) total += bytes.length;
  console.log(`pelnor web: ${files.size} files, ${total} bytes in ${outDir}`);
}

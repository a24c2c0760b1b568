// What the export is made of: route files, images with their digests, the
// build settings, and the generated modules the pages import.

import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { placeholderFiles } from "./placeholders.mjs";

export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const APP_DIR = path.join(WEB_DIR, "app");
export const DEFAULT_DIST_DIR = path.resolve(WEB_DIR, "..", "dist");
const PLACEHOLDER_DIR = path.join(WEB_DIR, ".build", "placeholders");

export const DEFAULT_HOME_URL = "https://pelnor.ru/";

/** The setting CMake passes; the same default as the Desktop shell's. */
export function homeUrlSetting(env = process.env) {
  const value = env.PELNOR_HOME_URL;
  return value === undefined || value === "" ? DEFAULT_HOME_URL : value;
}

export const IMAGE_FILES = Object.freeze({
  "robot-head-loading": "assets/robot-head-loading.gif",
  "robot-head": "assets/robot-head.png",
  home: "assets/home.png",
  refresh: "assets/refresh.png",
});
export const FAVICON_FILE = "public/favicon.ico";

export function md5(bytes) {
  return createHash("md5").update(bytes).digest("hex");
}

let placeholdersWarned = false;

/**
 * A project file's bytes; while the real picture is missing, a stand-in made
 * under web/.build/ (git-ignored).
 */
export function projectFile(relative, { log = console.warn } = {}) {
  const real = path.join(WEB_DIR, relative);
  if (existsSync(real)) return readFileSync(real);
  const standIn = path.join(PLACEHOLDER_DIR, relative);
  if (!existsSync(standIn)) {
    const files = placeholderFiles();
    for (const [rel, bytes] of Object.entries(files)) {
      const target = path.join(PLACEHOLDER_DIR, rel);
      mkdirSync(path.dirname(target), { recursive: true });
      const tmp = `${target}.${process.pid}.tmp`;
      writeFileSync(tmp, bytes);
      renameSync(tmp, target);
    }
  }
  if (!placeholdersWarned) {
    placeholdersWarned = true;
    log(`pelnor web: ${relative} is missing; using stand-in pictures from web/.build/placeholders`);
  }
  return readFileSync(standIn);
}

/** Pixel size from a PNG's IHDR or a GIF's logical screen. */
export function imageSize(bytes, name) {
  if (bytes.length >= 24 && bytes.readUInt32BE(0) === 0x89504e47) {
    return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  }
  if (bytes.length >= 10 && bytes.toString("latin1", 0, 3) === "GIF") {
    return { width: bytes.readUInt16LE(6), height: bytes.readUInt16LE(8) };
  }
  throw new Error(`${name}: neither PNG nor GIF`);
}

/** Key "/assets/<path in project>" with ".<md5>" before the extension. */
export function imageKey(relative, bytes) {
  const ext = path.extname(relative);
  return `/assets/${relative.slice(0, -ext.length)}.${md5(bytes)}${ext}`;
}

export function loadImages(options) {
  const records = {};
  const files = [];
  for (const [name, relative] of Object.entries(IMAGE_FILES)) {
    const bytes = projectFile(relative, options);
    const uri = imageKey(relative, bytes);
    records[name] = { uri, ...imageSize(bytes, relative) };
    files.push({ key: uri, bytes });
  }
  return { records, files };
}

/** Route file names (without extension) under web/app, sorted. */
export function routeFiles() {
  return readdirSync(APP_DIR)
    .filter((f) => /\.(tsx|ts|jsx|js)$/.test(f))
    .map((f) => ({ name: f.replace(/\.[^.]+$/, ""), file: path.join(APP_DIR, f) }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** Source of the generated modules, by id. */
export function virtualModules({ homeUrl = homeUrlSetting(), images = loadImages().records } = {}) {
  const routes = routeFiles();
  const routeSource = [
    ...routes.map((r, i) => `import * as route${i} from ${JSON.stringify(r.file)};`),
    "export const routeModules = Object.freeze({",
    ...routes.map((r, i) => `  ${JSON.stringify(r.name)}: route${i},`),
    "});",
  ].join("\n");
  return {
    "pelnor:routes": routeSource,
    "pelnor:images": `export const images = Object.freeze(${JSON.stringify(images)});`,
    "pelnor:config": `export const HOME_URL = ${JSON.stringify(homeUrl)};`,
  };
}

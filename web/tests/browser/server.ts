// Serves the export the way the embedded-asset scheme does: a fixed table of
// keys, looked up as P, P + ".html", P + "/index.html", then "/index.html".

import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".json": "application/json",
  ".png": "image/png",
  ".gif": "image/gif",
  ".ico": "image/vnd.microsoft.icon",
};

export function assetTable(dir: string): Map<string, Buffer> {
  const table = new Map<string, Buffer>();
  const walk = (d: string, prefix: string) => {
    for (const name of readdirSync(d)) {
      const full = path.join(d, name);
      if (statSync(full).isDirectory()) walk(full, `${prefix}/${name}`);
      else table.set(`${prefix}/${name}`, readFileSync(full));
    }
  };
  walk(dir, "");
  if (!table.has("/index.html")) throw new Error(`${dir} holds no export (run npm run build)`);
  return table;
}

/** Percent-decoding where invalid UTF-8 becomes U+FFFD. */
function percentDecode(text: string): string {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const hex = text.slice(i + 1, i + 3);
    if (text[i] === "%" && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(text[i]!, "utf8"));
    }
  }
  return new TextDecoder("utf-8").decode(Uint8Array.from(bytes));
}

export function resolveKey(table: ReadonlyMap<string, Buffer>, requestPath: string): string {
  let p = requestPath;
  if (p.endsWith("/")) p = p.slice(0, -1);
  p = percentDecode(p);
  p = p === "" ? "index.html" : p.startsWith("/") ? p.slice(1) : p;
  for (const key of [`/${p}`, `/${p}.html`, `/${p}/index.html`]) if (table.has(key)) return key;
  return "/index.html";
}

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

export async function serveExport(dir: string): Promise<StaticServer> {
  const table = assetTable(dir);
  const server: Server = createServer((req, res) => {
    const url = req.url ?? "/";
    const q = url.indexOf("?");
    const key = resolveKey(table, q >= 0 ? url.slice(0, q) : url);
    const body = table.get(key)!;
    res.writeHead(200, {
      "content-type": TYPES[path.extname(key)] ?? "application/octet-stream",
      "content-length": body.length,
      "cache-control": "no-store",
    });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

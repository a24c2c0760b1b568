// Stand-in pictures for a checkout that does not have the real ones yet.
// They are written under web/.build/ (never committed) at the real pixel sizes
// and formats, so the export and its tests run the same either way.

import { deflateSync } from "node:zlib";

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** 8-bit RGBA PNG of a pixel function (x, y) -> [r, g, b, a]. */
export function encodePng(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y++) {
    raw[o++] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b, a] = pixel(x, y);
      raw[o++] = r;
      raw[o++] = g;
      raw[o++] = b;
      raw[o++] = a;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", ihdr),
    pngChunk("IDAT", deflateSync(raw, { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

function lzwEncode(indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const eoi = clear + 1;
  const out = [];
  let bitBuf = 0;
  let bitCount = 0;
  let codeSize = minCodeSize + 1;
  const emit = (code) => {
    bitBuf |= code << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.push(bitBuf & 0xff);
      bitBuf >>>= 8;
      bitCount -= 8;
    }
  };
  let table = new Map();
  let next = eoi + 1;
  emit(clear);
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const k = indices[i];
    const key = prefix * 256 + k;
    const found = table.get(key);
    if (found !== undefined) {
      prefix = found;
      continue;
    }
    emit(prefix);
    if (next === 4096) {
      emit(clear);
      table = new Map();
      next = eoi + 1;
      codeSize = minCodeSize + 1;
    } else {
      if (next >= 1 << codeSize) codeSize++;
      table.set(key, next++);
    }
    prefix = k;
  }
  emit(prefix);
  emit(eoi);
  if (bitCount > 0) out.push(bitBuf & 0xff);
  const blocks = [];
  for (let i = 0; i < out.length; i += 255) {
    const part = out.slice(i, i + 255);
    blocks.push(part.length, ...part);
  }
  blocks.push(0);
  return Buffer.from([minCodeSize, ...blocks]);
}

/**
 * Looping GIF89a with no global colour table: each frame carries its own
 * four-colour table, index 0 transparent. frame(i, x, y) -> colour index.
 */
export function encodeGif(width, height, frames, delayCs, palette, frame) {
  const parts = [];
  const screen = Buffer.alloc(13);
  screen.write("GIF89a", 0, "latin1");
  screen.writeUInt16LE(width, 6);
  screen.writeUInt16LE(height, 8);
  screen[10] = 0; // no global colour table
  parts.push(screen);
  parts.push(Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0", "latin1"), 0x03, 0x01, 0x00, 0x00, 0x00]));
  const table = Buffer.alloc(12);
  palette.forEach(([r, g, b], i) => table.set([r, g, b], i * 3));
  for (let f = 0; f < frames; f++) {
    parts.push(Buffer.from([0x21, 0xf9, 0x04, 0x09, delayCs & 0xff, delayCs >> 8, 0x00, 0x00]));
    const desc = Buffer.alloc(10);
    desc[0] = 0x2c;
    desc.writeUInt16LE(width, 5);
    desc.writeUInt16LE(height, 7);
    desc[9] = 0x80 | 0x01; // local table of 4 colours
    parts.push(desc, table);
    const indices = new Uint8Array(width * height);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) indices[y * width + x] = frame(f, x, y);
    parts.push(lzwEncode(indices, 2));
  }
  parts.push(Buffer.from([0x3b]));
  return Buffer.concat(parts);
}

/** ICO holding PNG images of the given sizes, 32 bits per pixel. */
export function encodeIco(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, e + 4);
    header.writeUInt16LE(32, e + 6);
    header.writeUInt32LE(png.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((i) => i.png)]);
}

// A dark disc with two eyes: enough to tell the screens apart.
function head(size, x, y, glow) {
  const c = size / 2;
  const dx = x + 0.5 - c;
  const dy = y + 0.5 - c;
  const r = Math.hypot(dx, dy);
  if (r > size * 0.46) return null;
  const eyeR = size * 0.07;
  const eyeY = c - size * 0.02;
  for (const ex of [c - size * 0.15, c + size * 0.15]) {
    if (Math.hypot(x + 0.5 - ex, y + 0.5 - eyeY) < eyeR) return [Math.round(90 + 150 * glow), 230, 255, 255];
  }
  return [40, 40, 44, 255];
}

function glyph(size, kind) {
  return (x, y) => {
    const u = (x + 0.5) / size;
    const v = (y + 0.5) / size;
    let on;
    if (kind === "home") {
      const roof = v > 0.15 && v < 0.5 && Math.abs(u - 0.5) < (v - 0.15) * 1.2;
      const walls = v >= 0.48 && v < 0.88 && u > 0.25 && u < 0.75 && !(u > 0.42 && u < 0.58 && v > 0.62);
      on = roof || walls;
    } else {
      const r = Math.hypot(u - 0.5, v - 0.5);
      on = r > 0.28 && r < 0.4 && !(u > 0.5 && v < 0.5 && u - 0.5 > 0.5 - v);
    }
    return on ? [255, 255, 255, 255] : [0, 0, 0, 0];
  };
}

/** The stand-in files, keyed by their path inside the web project. */
export function placeholderFiles() {
  const robotHead = encodePng(768, 768, (x, y) => head(768, x, y, 1) ?? [0, 0, 0, 0]);
  const palette = [
    [0, 0, 0],
    [40, 40, 44],
    [120, 230, 255],
    [40, 120, 140],
  ];
  const loading = encodeGif(387, 387, 30, 10, palette, (f, x, y) => {
    const px = head(387, x, y, 1);
    if (!px) return 0;
    if (px[0] === 40) return 1;
    return Math.floor(f / 5) % 2 === 0 ? 2 : 3;
  });
  const iconPixel = (size) => (x, y) => head(size, x, y, 1) ?? [0, 0, 0, 0];
  const notification = encodePng(256, 256, iconPixel(256));
  const favicon = encodeIco([16, 32, 48].map((size) => ({ size, png: encodePng(size, size, iconPixel(size)) })));
  return {
    "assets/robot-head.png": robotHead,
    "assets/robot-head-loading.gif": loading,
    "assets/home.png": encodePng(512, 512, glyph(512, "home")),
    "assets/refresh.png": encodePng(100, 100, glyph(100, "refresh")),
    "assets/notification-icon.png": notification,
    "public/favicon.ico": favicon,
  };
}

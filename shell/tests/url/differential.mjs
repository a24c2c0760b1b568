// Development aid, not a test (see differential.sh): parses the same inputs
// with our parser and with Node's built-in WHATWG URL and lists where they
// differ. Inputs: urltestdata's cases without a base, and hosts made of
// labels drawn from code points that IDNA treats specially, of every length.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [driver, countText, testdata] = process.argv.slice(2);
const inputs = [];
if (testdata) {
  for (const c of JSON.parse(readFileSync(testdata, "utf8"))) {
    // Lone surrogates have no UTF-8 to hand over; conformance_test.cpp has them.
    if (typeof c === "object" && c.input.isWellFormed() && (c.base ?? "").isWellFormed()) {
      inputs.push([c.input, c.base ?? null]);
    }
  }
}

// Letters, upper case, combining marks, joiners, ignorables, right-to-left
// letters and digits, symbols, hyphens, full-width forms, NUL and dots.
const pool = [
  "a", "q", "-", "1", "\u00e9", "\u00c9", "\u0301", "\u200d", "\u200c", "\u00ad", "\u200b", "\u0645",
  "\u05d0", "\u0660", "\u2603", "\u{1F4A9}", "\u00df", "\uff41", "\ufe63", "\u30a2", "\u4e2d", "\u0915",
  "\u094d", "\u0416", "\u00b7", "*", "%00", "\u0000", "%41", "\u3002", ".",
];
let seed = 7;
const random = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};
const lengths = [1, 3, 10, 40, 60, 64, 80, 150, 300];
for (let i = 0; i < Number(countText || 2000); i++) {
  const picks = Array.from({ length: 1 + random(4) }, () => pool[random(pool.length)]);
  const length = lengths[random(lengths.length)];
  let label = "";
  for (let k = 0; k < length; k++) label += picks[random(picks.length)];
  inputs.push([`https://${label}.pelnor.ru/`, null]);
}

const run = spawnSync(driver, { input: inputs.map((c) => JSON.stringify(c)).join("\n") + "\n", maxBuffer: 1 << 28 });
if (run.status !== 0) throw new Error(`${driver} failed: ${run.stderr}`);
const ours = run.stdout.toString().trim().split("\n").map((line) => JSON.parse(line));
const theirs = inputs.map(([input, base]) => {
  try {
    return (base === null ? new URL(input) : new URL(input, base)).href;
  } catch {
    return null;
  }
});

const shorten = (s) => (s === null ? "failure" : JSON.stringify(s.length > 140 ? s.slice(0, 140) + "…" : s));
let differ = 0;
for (let i = 0; i < inputs.length; i++) {
  if (ours[i] === theirs[i]) continue;
  if (++differ <= Number(process.env.SHOW || 40)) console.log(`${shorten(inputs[i][0])}\n  node: ${shorten(theirs[i])}\n  ours: ${shorten(ours[i])}`);
}
console.log(`${inputs.length} inputs, ${inputs.length - differ} alike, ${differ} differ`);

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AnimatedNumber,
  type AnimationEnd,
  easeInOutCubic,
  easeInOutQuad,
  easeOutCubic,
  pulse,
} from "../../src/ui/animated";

beforeEach(() => {
  vi.useFakeTimers();
  // Frames come every 16 ms from here; 256 ms animations land on frames.
  vi.advanceTimersByTime(16 - (performance.now() % 16));
});
afterEach(() => vi.useRealTimers());

describe("easing curves", () => {
  it.each([
    { curve: easeOutCubic, name: "ease-out cubic", at: [0, 0.25, 0.5, 0.75, 1], is: [0, 0.578125, 0.875, 0.984375, 1] },
    { curve: easeInOutCubic, name: "ease-in-out cubic", at: [0, 0.25, 0.5, 0.75, 1], is: [0, 0.0625, 0.5, 0.9375, 1] },
    { curve: easeInOutQuad, name: "ease-in-out quadratic", at: [0, 0.25, 0.5, 0.75, 1], is: [0, 0.125, 0.5, 0.875, 1] },
  ])("$name", ({ curve, at, is }) => {
    expect(at.map(curve)).toEqual(is);
  });
});

describe("AnimatedNumber", () => {
  it("runs from its value to the target by the curve, one value per frame, and ends exactly there", () => {
    const n = new AnimatedNumber(40);
    const seen: number[] = [];
    n.subscribe(() => seen.push(n.value));
    const ends: AnimationEnd[] = [];
    n.animate(120, 256, easeOutCubic, (e) => ends.push(e));
    vi.advanceTimersByTime(128);
    expect(n.value).toBe(40 + 0.875 * 80);
    expect(seen).toHaveLength(8);
    expect(ends).toEqual([]);
    vi.advanceTimersByTime(128);
    expect(n.value).toBe(120);
    expect(ends).toEqual([{ finished: true }]);
    expect(n.animating).toBe(false);
    vi.advanceTimersByTime(100);
    expect(seen).toHaveLength(16);
  });

  it("starting another animation stops the running one where it is, running its completion first", () => {
    const n = new AnimatedNumber(0);
    const log: string[] = [];
    n.animate(1, 256, easeInOutCubic, (e) => log.push(`first ${e.finished} at ${n.value}`));
    vi.advanceTimersByTime(64);
    const stoppedAt = n.value;
    n.animate(0, 256, easeInOutCubic, (e) => log.push(`second ${e.finished} at ${n.value}`));
    expect(log).toEqual([`first false at ${stoppedAt}`]);
    vi.advanceTimersByTime(128);
    expect(n.value).toBeCloseTo(stoppedAt / 2, 10);
    vi.advanceTimersByTime(128);
    expect(log).toEqual([`first false at ${stoppedAt}`, "second true at 0"]);
  });

  it("setting the value stops the running animation: its completion runs before the value changes", () => {
    const n = new AnimatedNumber(0);
    const log: string[] = [];
    n.animate(1, 256, easeOutCubic, (e) => log.push(`done ${e.finished} at ${n.value}`));
    vi.advanceTimersByTime(128);
    n.setValue(0);
    expect(log).toEqual(["done false at 0.875"]);
    expect(n.value).toBe(0);
    vi.advanceTimersByTime(500);
    expect(n.value).toBe(0);
    expect(log).toHaveLength(1);
  });

  it("a stop without an animation does nothing; an animation without a completion stops quietly", () => {
    const n = new AnimatedNumber(0.5);
    n.stop();
    n.animate(1, 256, easeOutCubic);
    vi.advanceTimersByTime(16);
    n.stop();
    const at = n.value;
    vi.advanceTimersByTime(300);
    expect(n.value).toBe(at);
    expect(at).toBeGreaterThan(0.5);
  });

  it("a pulse rises and falls for ever until stopped, then stays where it was", () => {
    const n = new AnimatedNumber(0);
    pulse(n, 256, easeInOutQuad);
    const at = (ms: number) => {
      vi.advanceTimersByTime(ms);
      return n.value;
    };
    expect([at(128), at(128), at(128), at(128), at(256), at(256)]).toEqual([0.5, 1, 0.5, 0, 1, 0]);
    at(64);
    n.stop();
    const stopped = n.value;
    expect(at(1000)).toBe(stopped);
  });
});

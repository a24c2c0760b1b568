// Numbers that move toward a target, one step per display frame.
//
// Three rules the screens rely on: starting an animation stops the one
// running on the same number; setting the number directly stops it too; and
// a stopped animation ends where it is and runs its completion step at once,
// told only that it did not finish.

import { useSyncExternalStore } from "react";

/** Maps the share of the duration gone (0 to 1) to the share of the way done. */
export type Easing = (t: number) => number;

export const easeOutCubic: Easing = (t) => 1 - (1 - t) ** 3;
export const easeInOutCubic: Easing = (t) => (t < 0.5 ? 4 * t ** 3 : 1 - 4 * (1 - t) ** 3);
export const easeInOutQuad: Easing = (t) => (t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) ** 2);

export interface AnimationEnd {
  finished: boolean;
}

export type Completion = (end: AnimationEnd) => void;

interface Running {
  frame: number;
  onEnd: Completion | undefined;
}

const now = () => performance.now();

export class AnimatedNumber {
  #value: number;
  #running: Running | undefined;
  #listeners = new Set<() => void>();

  constructor(value: number) {
    this.#value = value;
  }

  get value(): number {
    return this.#value;
  }

  get animating(): boolean {
    return this.#running !== undefined;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  /** Stops a running animation (its completion runs first), then sets the number. */
  setValue(value: number): void {
    this.stop();
    this.#set(value);
  }

  /** Ends a running animation where it is; its completion runs now. */
  stop(): void {
    const running = this.#running;
    if (!running) return;
    this.#running = undefined;
    cancelAnimationFrame(running.frame);
    running.onEnd?.({ finished: false });
  }

  /**
   * From the current value to `to` over `duration` ms:
   * value(t) = from + easing(t / duration) * (to - from), ending exactly at `to`.
   */
  animate(to: number, duration: number, easing: Easing, onEnd?: Completion): void {
    this.stop();
    const from = this.#value;
    const start = now();
    const running: Running = { frame: 0, onEnd };
    const step = () => {
      if (this.#running !== running) return;
      const t = duration > 0 ? (now() - start) / duration : 1;
      if (t >= 1) {
        this.#running = undefined;
        this.#set(to);
        onEnd?.({ finished: true });
        return;
      }
      this.#set(from + easing(Math.max(0, t)) * (to - from));
      running.frame = requestAnimationFrame(step);
    };
    this.#running = running;
    running.frame = requestAnimationFrame(step);
  }

  #set(value: number): void {
    if (value === this.#value) return;
    this.#value = value;
    for (const listener of [...this.#listeners]) listener();
  }
}

/** Runs the number up to 1 and back down to 0, each way in `halfPeriod` ms, until stopped. */
export function pulse(value: AnimatedNumber, halfPeriod: number, easing: Easing): void {
  const rise = () => value.animate(1, halfPeriod, easing, ({ finished }) => finished && fall());
  const fall = () => value.animate(0, halfPeriod, easing, ({ finished }) => finished && rise());
  rise();
}

/** The number's current value, redrawn on every change. */
export function useAnimatedValue(value: AnimatedNumber): number {
  return useSyncExternalStore(
    value.subscribe,
    () => value.value,
    () => value.value,
  );
}

// The control capsule's behaviour: when it asks the Desktop shell to make its
// webview tall or small, how it grows and shrinks, when the Desktop shell
// holds it open, and the update it knows of.
//
// The page can't draw outside its webview, so the webview is made tall before
// the capsule grows and small only once it has shrunk: a transparent tall
// webview would catch clicks meant for the service's page.

import { invoke } from "./bridge";
import { isWindowsHost } from "./shell";
import { AnimatedNumber, easeInOutCubic, easeInOutQuad, easeOutCubic, pulse } from "./ui/animated";
import { checkForDesktopUpdate, type UpdateInfo } from "./update";

/** CSS pixels; the trigger is as tall. */
export const CAPSULE_COLLAPSED_HEIGHT = 40;
/** CSS pixels: the open capsule, taller while an update is known (its button sits on top). */
export const CAPSULE_EXPANDED_HEIGHT = Object.freeze({ withoutUpdate: 120, withUpdate: 160 });
export const UPDATE_POLL_MS = 1800000;
export const GROW_MS = 260;
export const SHRINK_MS = 210;
/** Growing and shrinking on Windows. */
export const WINDOWS_ANIMATION_MS = 1;
export const PULSE_HALF_PERIOD_MS = 760;

export function openHeight(update: UpdateInfo | null): number {
  return update ? CAPSULE_EXPANDED_HEIGHT.withUpdate : CAPSULE_EXPANDED_HEIGHT.withoutUpdate;
}

/** What the capsule draws besides its two animated numbers. */
export interface CapsuleView {
  /** Open: the actions take presses, the trigger offers closing, no firefly. */
  readonly expanded: boolean;
  readonly update: UpdateInfo | null;
}

export interface Capsule {
  /** 0 collapsed, 1 open. */
  readonly progress: AnimatedNumber;
  /** The firefly's breathing, 0 to 1. */
  readonly pulse: AnimatedNumber;
  view(): CapsuleView;
  subscribe(listener: () => void): () => void;
  /** Update checks, their timer and the page event; returns what ends them. */
  start(): () => void;
  pressTrigger(): void;
  pressUpdate(): void;
  pressHome(): void;
  pressReload(): void;
  /** The page event "pelnor:force-control-open" with its detail. */
  forceOpen(detail: unknown): void;
}

const setExpanded = (expanded: boolean) => invoke("set_control_expanded", { expanded });

export function createCapsule(): Capsule {
  const progress = new AnimatedNumber(0);
  const pulseValue = new AnimatedNumber(0);
  let view: CapsuleView = { expanded: false, update: null };
  // A trigger press is being carried out: further trigger presses are ignored.
  let busy = false;
  // The Desktop shell holds the capsule open: the trigger is ignored.
  let forced = false;
  let ended = false;
  // Small webviews decided so far, counting a shrink that will ask for one.
  // A grow waiting for its tall webview is dropped once one was decided after
  // its request: that one reaches the shell later and leaves the webview small.
  let collapses = 0;
  const listeners = new Set<() => void>();

  const change = (next: Partial<CapsuleView>) => {
    view = { ...view, ...next };
    for (const listener of [...listeners]) listener();
  };
  const expand = (expanded: boolean) => {
    if (view.expanded !== expanded) change({ expanded });
  };
  const growMs = () => (isWindowsHost() ? WINDOWS_ANIMATION_MS : GROW_MS);
  const shrinkMs = () => (isWindowsHost() ? WINDOWS_ANIMATION_MS : SHRINK_MS);

  const setUpdate = (update: UpdateInfo | null) => {
    if (ended) return;
    const had = view.update !== null;
    change({ update });
    if ((update !== null) === had) return;
    if (!update) {
      pulseValue.setValue(0);
    } else if (isWindowsHost()) {
      pulseValue.setValue(1);
    } else {
      pulse(pulseValue, PULSE_HALF_PERIOD_MS, easeInOutQuad);
    }
  };

  const checkUpdate = () => {
    checkForDesktopUpdate().then(setUpdate, () => setUpdate(null));
  };

  return {
    progress,
    pulse: pulseValue,
    view: () => view,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    start() {
      ended = false;
      checkUpdate();
      const timer = setInterval(checkUpdate, UPDATE_POLL_MS);
      return () => {
        ended = true;
        clearInterval(timer);
        pulseValue.stop();
      };
    },

    pressTrigger() {
      if (busy || forced) return;
      busy = true;
      if (!view.expanded) {
        // A collapse still shrinking asks for its small webview now, before our tall one.
        progress.stop();
        const asked = collapses;
        // Tall first, then grow into it.
        setExpanded(true).then(
          () => {
            if (collapses !== asked) {
              busy = false;
              return;
            }
            expand(true);
            progress.animate(1, growMs(), easeOutCubic, () => {
              busy = false;
            });
          },
          () => {
            busy = false;
          },
        );
      } else {
        // Shrink first, then small; the fading actions still take presses meanwhile.
        collapses++;
        progress.animate(0, shrinkMs(), easeInOutCubic, () => {
          expand(false);
          setExpanded(false).then(
            () => {
              busy = false;
            },
            () => {
              busy = false;
            },
          );
        });
      }
    },

    pressUpdate() {
      const update = view.update;
      if (!update) return;
      invoke("show_update_overlay", { version: update.version, notes: update.notes ?? "" })
        .then(() => {
          collapses++;
          expand(false);
          progress.setValue(0);
          return setExpanded(false);
        })
        .catch(() => {});
    },

    pressHome() {
      invoke("navigate_home").catch(() => {});
    },

    pressReload() {
      invoke("reload_content").catch(() => {});
    },

    forceOpen(detail) {
      forced = detail === true;
      // A completion step of the stopped animation sends its request before ours.
      progress.stop();
      if (forced) {
        const asked = collapses;
        setExpanded(true).then(
          () => {
            if (collapses !== asked) return;
            expand(true);
            progress.animate(1, growMs(), easeOutCubic);
          },
          () => {},
        );
      } else {
        collapses++;
        progress.animate(0, shrinkMs(), easeInOutCubic, () => {
          expand(false);
          setExpanded(false).catch(() => {});
        });
      }
    },
  };
}

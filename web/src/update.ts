// The update helper: asks the self-updater for a newer release, installs it
// with progress and relaunches the application.

import { Channel, invoke } from "./bridge";
import { isDesktopShell } from "./shell";

export const CHECK_TIMEOUT_MS = 15000;

export const NO_UPDATE_TEXT = "Обновление больше недоступно. Закройте окно и проверьте обновления ещё раз.";

export interface UpdateInfo {
  /** The running version, as the self-updater reports it. */
  currentVersion: string;
  version: string;
  /** The release notes: the body of the self-updater's answer. */
  notes?: string;
}

/** The self-updater's record of an update; `rid` names it in later commands. */
interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  body?: string | null;
  date?: string | null;
  rawJson?: unknown;
}

type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown }
  | { event?: string; data?: unknown };

export type ProgressCallback = (downloaded: number, total?: number) => void;

// One per page: the capsule's never is the overlay's.
let kept: UpdateRecord | null = null;

function recordOf(answer: unknown): UpdateRecord | null {
  return answer != null && typeof answer === "object" ? (answer as UpdateRecord) : null;
}

async function checkAndKeep(): Promise<UpdateRecord | null> {
  kept = recordOf(await invoke("plugin:updater|check", { timeout: CHECK_TIMEOUT_MS }));
  return kept;
}

/** Null outside the shell (nothing is called) and when there is no newer release. */
export async function checkForDesktopUpdate(): Promise<UpdateInfo | null> {
  if (!isDesktopShell()) return null;
  const update = await checkAndKeep();
  if (!update) return null;
  const info: UpdateInfo = { currentVersion: update.currentVersion, version: update.version };
  // A release without notes may come with a null body.
  if (typeof update.body === "string") info.notes = update.body;
  return info;
}

function finiteOrUndefined(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/**
 * Downloads and installs the kept update (checking first when none is kept),
 * then relaunches; resolves when the relaunch command returns.
 */
export async function installDesktopUpdate(onProgress?: ProgressCallback): Promise<void> {
  const update = kept ?? (await checkAndKeep());
  if (!update) throw new Error(NO_UPDATE_TEXT);

  let downloaded = 0;
  let total: number | undefined;
  const onEvent = new Channel<DownloadEvent>((message) => {
    if (message?.event === "Started") {
      total = finiteOrUndefined((message.data as { contentLength?: unknown } | undefined)?.contentLength);
      onProgress?.(downloaded, total);
    } else if (message?.event === "Progress") {
      downloaded += finiteOrUndefined((message.data as { chunkLength?: unknown } | undefined)?.chunkLength) ?? 0;
      onProgress?.(downloaded, total);
    }
  });

  await invoke("plugin:updater|download_and_install", { onEvent, rid: update.rid });
  await invoke("plugin:process|restart");
}

const NETWORK_WORDS = ["network", "connection", "timeout", "download", "fetch"];

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// The window shell's own answers name the command they refuse, and a name
// such as download_and_install or check_network says nothing of the
// network: "command X is not allowed for this page", "command X is only for
// the application's own pages", "plugin:P|N is not available on this
// platform yet", "plugin:P|N is not a command of this plug-in".
const REFUSAL = /^command \S+ is (?:not allowed for this page|only for the application's own pages)$/;
const PLUGIN_COMMAND = /plugin:[^\s|]*\|\S*/g;

/** Only failures of the network are worth retrying; the self-updater's texts say which. */
export function isNetworkError(failure: unknown): boolean {
  const raw = failure instanceof Error ? failure.message : (failure ?? "");
  const text = textOf(raw);
  if (REFUSAL.test(text)) return false;
  const words = text.replace(PLUGIN_COMMAND, "").toLowerCase();
  return NETWORK_WORDS.some((word) => words.includes(word));
}

/** The text a card shows for a failure of any shape. */
export function describeError(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === "string" && failure.trim() !== "") return failure;
  try {
    const json = JSON.stringify(failure);
    if (typeof json === "string" && json !== "{}") return json;
  } catch {
    // Falls through to the plain conversion.
  }
  return textOf(failure);
}

// The update overlay: a card over a dimmed window that announces an update,
// and installs it with progress, retrying network failures after a countdown.

import { useEffect, useRef, useState } from "react";
import { invoke } from "../src/bridge";
import { PAGE_EVENTS, usePageEvent } from "../src/events";
import { setPageLook } from "../src/page";
import { ActivityIndicator, Pressable, Text, View } from "../src/ui/components";
import { createStyles } from "../src/ui/style";
import { checkForDesktopUpdate, describeError, installDesktopUpdate, isNetworkError } from "../src/update";

export interface UpdateDetails {
  notes?: unknown;
  version?: unknown;
}

export const RETRY_COUNTDOWN_S = 6;

const KICKER = "Обновление Pelnor";
const TITLE_WITH_VERSION = "Доступна версия ";
const TITLE_WITHOUT_VERSION = "Доступно новое обновление";
const MESSAGE =
  "Приложение будет перезапущено после установки. Если сейчас идёт генерация или важная операция, нажмите “Позже” и обновитесь после завершения.";
const PREPARING = "Подготовка обновления...";
const DOWNLOADING = "Загрузка обновления ";
const RECHECKING = "Проверяем обновление повторно...";
const FAILED = "Не удалось установить обновление: ";
const LATER = "Позже";
const UPDATE = "Обновить";

const countdownText = (seconds: number) => `Связь потеряна. Повторная попытка через ${seconds} сек...`;

const ACCENT = "#d7ff9d";

const styles = createStyles({
  overlay: {
    flex: 1,
    alignItems: "center",
    justifyContent: "center",
    padding: 28,
    backgroundColor: "rgba(10, 10, 10, 0.62)",
  },
  backdrop: { position: "absolute", top: 0, right: 0, bottom: 0, left: 0 },
  // The card may shrink to the window; then only the notes box scrolls.
  card: {
    width: "100%",
    maxWidth: 520,
    flexShrink: 1,
    borderRadius: 26,
    borderWidth: 1,
    borderColor: "rgba(255, 255, 255, 0.09)",
    paddingTop: 24,
    paddingBottom: 22,
    paddingHorizontal: 26,
    backgroundColor: "#202020",
    boxShadow: "0px 0px 32px rgba(0,0,0,0.42)",
  },
  headerRow: { flexDirection: "row", alignItems: "center", gap: 9, marginBottom: 14 },
  glowDot: {
    width: 9,
    height: 9,
    borderRadius: 5,
    backgroundColor: ACCENT,
    boxShadow: "0px 0px 10px rgba(186,255,114,0.90)",
  },
  kicker: { color: "#a7a7a7", fontSize: 13, fontWeight: 700, letterSpacing: 0.2 },
  title: { color: "#ffffff", fontSize: 25, fontWeight: 800, lineHeight: 31, marginBottom: 12 },
  message: { color: "#9a9a9a", fontSize: 15, fontWeight: 600, lineHeight: 22 },
  notes: {
    marginTop: 14,
    padding: 12,
    borderRadius: 14,
    color: "#cfcfcf",
    fontSize: 13,
    lineHeight: 19,
    backgroundColor: "rgba(255, 255, 255, 0.045)",
    flexShrink: 1,
    overflowY: "auto",
  },
  error: { marginTop: 14, color: "#ff8b8b", fontSize: 13, fontWeight: 700 },
  progressRow: { flexDirection: "row", alignItems: "center", gap: 10, marginTop: 18 },
  progressText: { color: ACCENT, fontSize: 14, fontWeight: 700 },
  actions: { flexDirection: "row", justifyContent: "flex-end", gap: 10, marginTop: 24 },
  button: { minWidth: 132, height: 46, alignItems: "center", justifyContent: "center", borderRadius: 23 },
  secondaryButton: { backgroundColor: "#303030" },
  primaryButton: { backgroundColor: "#f4f4f4" },
  secondaryText: { color: "#ffffff", fontSize: 15, fontWeight: 800 },
  primaryText: { color: "#141414", fontSize: 15, fontWeight: 800 },
  buttonPressed: { opacity: 0.78, transform: "scale(0.985)" },
  disabledButton: { opacity: 0.52 },
});

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";

/** Whole percent of the download, never 100: the card is gone before the install ends. */
export function progressPercent(downloaded: number, total: number): number {
  return Math.min(99, Math.max(0, Math.round((downloaded / total) * 100)));
}

export function titleOf(details: UpdateDetails): string {
  return nonEmptyText(details.version) ? TITLE_WITH_VERSION + details.version : TITLE_WITHOUT_VERSION;
}

export function progressTextOf(percent: number | null, statusText: string | null): string {
  if (statusText !== null) return statusText;
  if (percent === null) return PREPARING;
  return `${DOWNLOADING}${percent}%`;
}

const BUTTON_LOOKS = {
  later: { box: styles.secondaryButton, text: styles.secondaryText },
  update: { box: styles.primaryButton, text: styles.primaryText },
} as const;

interface CardButtonProps {
  kind: keyof typeof BUTTON_LOOKS;
  label: string;
  disabled: boolean;
  onPress: () => void;
}

function CardButton({ kind, label, disabled, onPress }: CardButtonProps) {
  const look = BUTTON_LOOKS[kind];
  return (
    <Pressable
      disabled={disabled}
      onPress={onPress}
      style={({ pressed }) => [styles.button, look.box, pressed && styles.buttonPressed, disabled && styles.disabledButton]}
      testID={`${kind}Button`}
    >
      <Text style={look.text} testID={`${kind}Text`}>
        {label}
      </Text>
    </Pressable>
  );
}

export default function UpdateOverlayScreen() {
  const [details, setDetails] = useState<UpdateDetails>({});
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const [statusText, setStatusText] = useState<string | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  // Read by handlers that may come before the next render.
  const installingNow = useRef(false);
  const ended = useRef(false);
  const pendingWait = useRef<{ timer: number; resolve: () => void } | undefined>(undefined);

  useEffect(() => {
    setPageLook({ background: "transparent", overflowHidden: true });
    ended.current = false;
    return () => {
      ended.current = true;
      const wait = pendingWait.current;
      if (wait) {
        window.clearTimeout(wait.timer);
        wait.resolve();
      }
    };
  }, []);

  // Details while an install runs are ignored: the card keeps showing the
  // install's progress, and no second install of it can be started.
  usePageEvent(PAGE_EVENTS.updateDetails, (detail) => {
    if (installingNow.current) return;
    setDetails(detail != null && typeof detail === "object" ? (detail as UpdateDetails) : {});
    setInstalling(false);
    setPercent(null);
    setErrorText(null);
    setStatusText(null);
  });

  const wait = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = window.setTimeout(() => {
        pendingWait.current = undefined;
        resolve();
      }, ms);
      pendingWait.current = { timer, resolve };
    });

  const dismiss = () => {
    if (installingNow.current) return;
    invoke("hide_update_overlay").catch(() => {});
  };

  const onProgress = (downloaded: number, total?: number) => {
    if (typeof total === "number" && total > 0) setPercent(progressPercent(downloaded, total));
  };

  const install = async () => {
    if (installingNow.current) return;
    installingNow.current = true;
    setErrorText(null);
    setStatusText(null);
    setInstalling(true);
    setPercent(0);
    try {
      for (;;) {
        try {
          await installDesktopUpdate(onProgress);
          // The relaunch ends the page; until then the card stays as it is.
          return;
        } catch (failure) {
          if (!isNetworkError(failure)) throw failure;
        }
        setPercent(null);
        for (let s = RETRY_COUNTDOWN_S; s >= 1; s--) {
          setStatusText(countdownText(s));
          await wait(1000);
          if (ended.current) return;
        }
        setStatusText(RECHECKING);
        await checkForDesktopUpdate();
        if (ended.current) return;
        setPercent(0);
        setStatusText(null);
      }
    } catch (failure) {
      const text = describeError(failure);
      console.error("Pelnor update install failed", failure);
      installingNow.current = false;
      setInstalling(false);
      setPercent(null);
      setStatusText(null);
      setErrorText(FAILED + text);
    }
  };

  return (
    <View style={styles.overlay} testID="overlay">
      <Pressable style={styles.backdrop} onPress={dismiss} testID="backdrop" />
      <View style={styles.card} testID="card">
        <View style={styles.headerRow} testID="headerRow">
          <View style={styles.glowDot} testID="glowDot" />
          <Text style={styles.kicker} testID="kicker">
            {KICKER}
          </Text>
        </View>
        <Text style={styles.title} testID="title">
          {titleOf(details)}
        </Text>
        <Text style={styles.message} testID="message">
          {MESSAGE}
        </Text>
        {nonEmptyText(details.notes) && (
          <Text style={styles.notes} testID="notes">
            {details.notes}
          </Text>
        )}
        {errorText !== null && (
          <Text style={styles.error} testID="error">
            {errorText}
          </Text>
        )}
        {installing && (
          <View style={styles.progressRow} testID="progressRow">
            <ActivityIndicator color={ACCENT} testID="spinner" />
            <Text style={styles.progressText} testID="progressText">
              {progressTextOf(percent, statusText)}
            </Text>
          </View>
        )}
        <View style={styles.actions} testID="actions">
          <CardButton kind="later" label={LATER} disabled={installing} onPress={dismiss} />
          <CardButton kind="update" label={UPDATE} disabled={installing} onPress={() => void install()} />
        </View>
      </View>
    </View>
  );
}

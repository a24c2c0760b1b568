// The launcher: checks the network, keeps the splash up for at least
// MIN_SPLASH_MS, then asks the Desktop shell for the main window.

import { useEffect, useRef, useState } from "react";
import { invoke } from "../src/bridge";
import { HOME_URL } from "../src/config";
import { robotHead, robotHeadLoading } from "../src/images";
import {
  MIN_SPLASH_MS,
  RETRY_UNLOCK_MS,
  SPLASH_WATCHDOG_MS,
  checkConnectivity,
  isAllowedHomeUrl,
} from "../src/launcher";
import { setPageLook } from "../src/page";
import { isDesktopShell, isWindowsHost, useWindowsHost } from "../src/shell";
import { APP_TEXTS } from "../src/texts";
import { Image, Pressable, Text, View } from "../src/ui/components";
import { createStyles, defineKeyframes } from "../src/ui/style";

export type LauncherPhase = "loading" | "offline" | "error";

const palette = {
  background: "#191919",
  errorBackground: "#121212",
  textPrimary: "#ffffff",
  textSecondary: "#7d7d7d",
} as const;

const CORNER_RADIUS = 28;

const spin = defineKeyframes("r-spin", "0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}");

const styles = createStyles({
  window: { flex: 1, backgroundColor: "transparent", borderRadius: CORNER_RADIUS, overflow: "hidden" },
  windowOnWindows: { backgroundColor: palette.background, borderRadius: 0 },
  loading: {
    flex: 1,
    alignItems: "center",
    justifyContent: "center",
    backgroundColor: palette.background,
    borderRadius: CORNER_RADIUS,
    overflow: "hidden",
  },
  message: {
    flex: 1,
    alignItems: "center",
    justifyContent: "center",
    backgroundColor: palette.errorBackground,
    borderRadius: CORNER_RADIUS,
    overflow: "hidden",
    paddingHorizontal: 24,
  },
  squareCorners: { borderRadius: 0 },
  loadingImage: { width: 220, height: 220 },
  brand: { color: palette.textPrimary, fontSize: 22, fontWeight: 700, letterSpacing: 1.5, marginTop: 12 },
  loadingStatus: { color: palette.textPrimary, fontSize: 13, marginTop: 8 },
  offlineImage: { width: 208, height: 208, marginBottom: 10 },
  title: { color: palette.textPrimary, fontSize: 20, fontWeight: 700, marginBottom: 10 },
  subtitle: { color: palette.textSecondary, fontSize: 14, textAlign: "center", marginBottom: 20 },
  button: {
    minWidth: 170,
    alignItems: "center",
    justifyContent: "center",
    paddingVertical: 11,
    paddingHorizontal: 16,
    borderRadius: 10,
    borderWidth: 1,
    borderColor: "#2b2b2b",
    backgroundColor: "#202020",
  },
  buttonPressed: { opacity: 0.7, transform: "scale(0.985)" },
  buttonDisabled: { opacity: 0.86 },
  buttonContent: { flexDirection: "row", alignItems: "center", justifyContent: "center" },
  buttonText: { color: palette.textPrimary, fontSize: 14, fontWeight: 600 },
  spinner: {
    width: 20,
    height: 20,
    marginRight: 8,
    animationName: spin,
    animationDuration: "0.75s",
    animationTimingFunction: "linear",
    animationIterationCount: "infinite",
  },
});

/** 32x32 drawing scaled to 20x20: a faint ring and a bright arc, turning. */
function Spinner() {
  return (
    <View style={styles.spinner} testID="spinner">
      <svg width="100%" height="100%" viewBox="0 0 32 32" fill="none">
        <circle cx="16" cy="16" r="14" stroke={palette.textPrimary} strokeWidth="4" fill="none" opacity="0.2" />
        <circle
          cx="16"
          cy="16"
          r="14"
          stroke={palette.textPrimary}
          strokeWidth="4"
          fill="none"
          strokeDasharray="80"
          strokeDashoffset="60"
        />
      </svg>
    </View>
  );
}

export default function LauncherScreen() {
  const [phase, setPhase] = useState<LauncherPhase>("loading");
  const [attempt, setAttempt] = useState(0);
  const [retrying, setRetrying] = useState(false);
  // Guards a second press that comes before the disabled state is drawn.
  const retryingNow = useRef(false);
  const windows = useWindowsHost();

  useEffect(() => {
    setPageLook({ background: isWindowsHost() ? palette.background : "transparent", overflowHidden: true });
    const onOffline = () => setPhase("offline");
    const onOnline = () => {
      setPhase("loading");
      setAttempt((n) => n + 1);
    };
    window.addEventListener("offline", onOffline);
    window.addEventListener("online", onOnline);
    return () => {
      window.removeEventListener("offline", onOffline);
      window.removeEventListener("online", onOnline);
    };
  }, []);

  // One run of the loading phase; a change of phase or attempt ends it.
  useEffect(() => {
    if (phase !== "loading") return;
    if (!isAllowedHomeUrl(HOME_URL)) {
      setPhase("error");
      return;
    }
    let cancelled = false;
    let openTimer: ReturnType<typeof setTimeout> | undefined;
    let watchdogTimer: ReturnType<typeof setTimeout> | undefined;
    const t0 = Date.now();

    void checkConnectivity().then((online) => {
      if (cancelled) return;
      if (!online) {
        setPhase("offline");
        return;
      }
      openTimer = setTimeout(
        () => {
          openTimer = undefined;
          if (!isDesktopShell() || cancelled) return;
          // A rejection counts even after the run has ended.
          invoke("open_main_window", { url: HOME_URL }).catch(() => setPhase("error"));
        },
        Math.max(0, MIN_SPLASH_MS - (Date.now() - t0)),
      );
      watchdogTimer = setTimeout(() => {
        watchdogTimer = undefined;
        void checkConnectivity().then((stillOnline) => {
          if (!cancelled) setPhase(stillOnline ? "error" : "offline");
        });
      }, SPLASH_WATCHDOG_MS);
    });

    return () => {
      cancelled = true;
      if (openTimer !== undefined) clearTimeout(openTimer);
      if (watchdogTimer !== undefined) clearTimeout(watchdogTimer);
    };
  }, [phase, attempt]);

  const retry = () => {
    if (retryingNow.current) return;
    retryingNow.current = true;
    setRetrying(true);
    void checkConnectivity().then((online) => {
      if (online) {
        setPhase("loading");
        setAttempt((n) => n + 1);
      } else {
        setPhase("offline");
      }
      setTimeout(() => {
        retryingNow.current = false;
        setRetrying(false);
      }, RETRY_UNLOCK_MS);
    });
  };

  const reload = () => {
    setPhase("loading");
    setAttempt((n) => n + 1);
  };

  const corners = windows ? styles.squareCorners : null;

  return (
    <View style={[styles.window, windows && styles.windowOnWindows]} testID="window">
      {phase === "loading" && (
        <View style={[styles.loading, corners]} testID="loading">
          <Image source={robotHeadLoading} style={styles.loadingImage} testID="loadingImage" />
          <Text style={styles.brand} testID="brand">
            PELNOR
          </Text>
          <Text style={styles.loadingStatus} testID="loadingStatus">
            Загрузка
          </Text>
        </View>
      )}
      {phase === "offline" && (
        <View style={[styles.message, corners]} testID="message">
          <Image source={robotHead} style={styles.offlineImage} testID="offlineImage" />
          <Text style={styles.title} testID="title">
            {APP_TEXTS.offlineTitle}
          </Text>
          <Text style={styles.subtitle} testID="subtitle">
            {APP_TEXTS.offlineSubtitle}
          </Text>
          <Pressable
            disabled={retrying}
            onPress={retry}
            testID="button"
            style={({ pressed }) => [styles.button, pressed && styles.buttonPressed, retrying && styles.buttonDisabled]}
          >
            <View style={styles.buttonContent} testID="buttonContent">
              {retrying && <Spinner />}
              <Text style={styles.buttonText} testID="buttonText">
                {retrying ? APP_TEXTS.retryingButton : APP_TEXTS.retryButton}
              </Text>
            </View>
          </Pressable>
        </View>
      )}
      {phase === "error" && (
        <View style={[styles.message, corners]} testID="message">
          <Text style={styles.title} testID="title">
            {APP_TEXTS.loadErrorTitle}
          </Text>
          <Text style={styles.subtitle} testID="subtitle">
            {APP_TEXTS.loadErrorSubtitle}
          </Text>
          <Pressable
            onPress={reload}
            testID="button"
            style={({ pressed }) => [styles.button, pressed && styles.buttonPressed]}
          >
            <Text style={styles.buttonText} testID="buttonText">
              {APP_TEXTS.reloadButton}
            </Text>
          </Pressable>
        </View>
      )}
    </View>
  );
}

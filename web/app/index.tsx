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
import { Image, Text, View } from "../src/ui/components";
import { MessageScreen } from "../src/ui/message-screen";
import { createStyles } from "../src/ui/style";

export type LauncherPhase = "loading" | "offline" | "error";

const palette = {
  background: "#191919",
  textPrimary: "#ffffff",
} as const;

const CORNER_RADIUS = 28;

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
  rounded: { borderRadius: CORNER_RADIUS, overflow: "hidden" },
  squareCorners: { borderRadius: 0 },
  loadingImage: { width: 220, height: 220 },
  brand: { color: palette.textPrimary, fontSize: 22, fontWeight: 700, letterSpacing: 1.5, marginTop: 12 },
  loadingStatus: { color: palette.textPrimary, fontSize: 13, marginTop: 8 },
});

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
        <MessageScreen
          style={[styles.rounded, corners]}
          image={robotHead}
          title={APP_TEXTS.offlineTitle}
          subtitle={APP_TEXTS.offlineSubtitle}
          action={{
            label: retrying ? APP_TEXTS.retryingButton : APP_TEXTS.retryButton,
            onPress: retry,
            busy: retrying,
          }}
        />
      )}
      {phase === "error" && (
        <MessageScreen
          style={[styles.rounded, corners]}
          title={APP_TEXTS.loadErrorTitle}
          subtitle={APP_TEXTS.loadErrorSubtitle}
          action={{ label: APP_TEXTS.reloadButton, onPress: reload }}
        />
      )}
    </View>
  );
}

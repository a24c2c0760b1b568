// The network overlay: shows the phase the Desktop shell sends, and asks it to
// try the connection again.

import { useEffect, useState } from "react";
import { invoke } from "../src/bridge";
import { PAGE_EVENTS, usePageEvent } from "../src/events";
import { robotHead, robotHeadLoading } from "../src/images";
import { setPageLook } from "../src/page";
import { APP_TEXTS } from "../src/texts";
import { Image, Pressable, Text, View } from "../src/ui/components";
import { createStyles } from "../src/ui/style";

export type NetworkPhase = "offline" | "loading";

const BACKGROUND = "#121212";

const styles = createStyles({
  screen: {
    flex: 1,
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    paddingHorizontal: 24,
    backgroundColor: BACKGROUND,
  },
  image: { width: 208, height: 208, marginBottom: 10 },
  loadingText: { color: "#ffffff", fontSize: 14, fontWeight: 600 },
  title: { color: "#ffffff", fontSize: 20, fontWeight: 700, marginBottom: 10 },
  subtitle: { color: "#7d7d7d", fontSize: 14, textAlign: "center", marginBottom: 20 },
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
  buttonText: { color: "#ffffff", fontSize: 14, fontWeight: 600 },
});

/** Only these exact texts are phases; any other detail is ignored. */
export function networkPhaseOf(detail: unknown): NetworkPhase | undefined {
  return detail === "offline" || detail === "loading" ? detail : undefined;
}

export default function NetworkOverlayScreen() {
  const [phase, setPhase] = useState<NetworkPhase>("offline");

  useEffect(() => setPageLook({ background: BACKGROUND }), []);

  usePageEvent(PAGE_EVENTS.networkState, (detail) => {
    const next = networkPhaseOf(detail);
    if (next) setPhase(next);
  });

  const retry = () => {
    setPhase("loading");
    invoke("retry_connection").catch(() => {});
  };

  return (
    <View style={styles.screen} testID="screen">
      {phase === "loading" ? (
        <>
          <Image source={robotHeadLoading} style={styles.image} testID="image" />
          <Text style={styles.loadingText} testID="loadingText">
            Восстанавливаем соединение...
          </Text>
        </>
      ) : (
        <>
          <Image source={robotHead} style={styles.image} testID="image" />
          <Text style={styles.title} testID="title">
            {APP_TEXTS.offlineTitle}
          </Text>
          <Text style={styles.subtitle} testID="subtitle">
            {APP_TEXTS.offlineSubtitle}
          </Text>
          <Pressable
            onPress={retry}
            testID="button"
            style={({ pressed }) => [styles.button, pressed && styles.buttonPressed]}
          >
            <Text style={styles.buttonText} testID="buttonText">
              {APP_TEXTS.retryButton}
            </Text>
          </Pressable>
        </>
      )}
    </View>
  );
}

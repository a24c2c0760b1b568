// The dark message screen of the launcher and the network overlay: a robot
// head, a title, a line under it and one button; or, while the connection is
// tried again, the head over a single status line.

import type { ImageRecord } from "../images";
import { ActivityIndicator, Image, Pressable, Text, View } from "./components";
import { createStyles, type StyleInput } from "./style";

export const MESSAGE_BACKGROUND = "#121212";

const WHITE = "#ffffff";

const styles = createStyles({
  screen: {
    flex: 1,
    alignItems: "center",
    justifyContent: "center",
    backgroundColor: MESSAGE_BACKGROUND,
    paddingHorizontal: 24,
  },
  image: { width: 208, height: 208, marginBottom: 10 },
  title: { color: WHITE, fontSize: 20, fontWeight: 700, marginBottom: 10 },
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
  buttonDisabled: { opacity: 0.86 },
  buttonContent: { flexDirection: "row", alignItems: "center", justifyContent: "center" },
  label: { color: WHITE, fontSize: 14, fontWeight: 600 },
  spinner: { marginRight: 8 },
});

export interface MessageAction {
  label: string;
  onPress: () => void;
  /** While true the button is disabled and turns a spinner; left out for a
   * button that never waits. */
  busy?: boolean;
}

export type MessageScreenProps = {
  image?: ImageRecord;
  style?: StyleInput;
} & ({ title: string; subtitle: string; action: MessageAction } | { status: string });

export function MessageScreen(props: MessageScreenProps) {
  return (
    <View style={[styles.screen, props.style]} testID="message">
      {props.image && <Image source={props.image} style={styles.image} testID="image" />}
      {"status" in props ? (
        <Text style={styles.label} testID="loadingText">
          {props.status}
        </Text>
      ) : (
        <>
          <Text style={styles.title} testID="title">
            {props.title}
          </Text>
          <Text style={styles.subtitle} testID="subtitle">
            {props.subtitle}
          </Text>
          <ActionButton {...props.action} />
        </>
      )}
    </View>
  );
}

function ActionButton({ label, onPress, busy }: MessageAction) {
  const text = (
    <Text style={styles.label} testID="buttonText">
      {label}
    </Text>
  );
  return (
    <Pressable
      disabled={busy}
      onPress={onPress}
      testID="button"
      style={({ pressed }) => [styles.button, pressed && styles.buttonPressed, busy && styles.buttonDisabled]}
    >
      {busy === undefined ? (
        text
      ) : (
        <View style={styles.buttonContent} testID="buttonContent">
          {busy && <ActivityIndicator color={WHITE} style={styles.spinner} testID="spinner" />}
          {text}
        </View>
      )}
    </Pressable>
  );
}

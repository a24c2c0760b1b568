// The control capsule: a narrow rounded capsule at the bottom of the control
// webview. Collapsed it shows only its trigger; open it offers home, reload
// and, while an update is known, the update.

import { useEffect, useState, useSyncExternalStore } from "react";
import { CAPSULE_COLLAPSED_HEIGHT, createCapsule, openHeight } from "../src/capsule";
import { PAGE_EVENTS, usePageEvent } from "../src/events";
import { homeImage, refreshImage } from "../src/images";
import { setPageLook } from "../src/page";
import { useWindowsHost } from "../src/shell";
import { useAnimatedValue } from "../src/ui/animated";
import { Image, Pressable, Text, View } from "../src/ui/components";
import { createStyles } from "../src/ui/style";

const styles = createStyles({
  root: { flex: 1, alignItems: "center", justifyContent: "flex-end", backgroundColor: "transparent" },
  capsule: {
    width: 40,
    alignItems: "center",
    justifyContent: "flex-end",
    overflow: "hidden",
    borderRadius: 20,
    borderWidth: 1,
    borderStyle: "solid",
    borderColor: "rgba(255,255,255,0.08)",
    backgroundColor: "rgba(38,38,38,0.97)",
  },
  actions: { position: "absolute", top: 6, left: 0, right: 0, alignItems: "center", rowGap: 4 },
  action: {
    width: 32,
    height: 32,
    borderRadius: 16,
    alignItems: "center",
    justifyContent: "center",
    backgroundColor: "rgba(255,255,255,0.05)",
  },
  actionPressed: { backgroundColor: "rgba(255,255,255,0.13)", transform: "scale(0.94)" },
  update: {
    backgroundColor: "rgba(152,255,105,0.16)",
    borderWidth: 1,
    borderStyle: "solid",
    borderColor: "rgba(185,255,128,0.34)",
    boxShadow: "0 0 10px rgba(186,255,114,0.55)",
  },
  updateText: { color: "#d7ff9d", fontSize: 10, fontWeight: 800, letterSpacing: 0.2 },
  icon: { width: 16, height: 16 },
  trigger: { width: 40, height: 40, borderRadius: 20, alignItems: "center", justifyContent: "center" },
  triggerPressed: { opacity: 0.72, transform: "scale(0.95)" },
  dots: { flexDirection: "row", columnGap: 4 },
  dot: { width: 4, height: 4, borderRadius: 2, backgroundColor: "#ffffff" },
  firefly: {
    position: "absolute",
    top: 6,
    right: 6,
    width: 9,
    height: 9,
    borderRadius: 5,
    alignItems: "center",
    justifyContent: "center",
    backgroundColor: "rgba(186,255,114,0.2)",
    boxShadow: "0 0 9px rgba(186,255,114,0.95)",
    pointerEvents: "none",
  },
  fireflyCore: { width: 5, height: 5, borderRadius: 3, backgroundColor: "#d9ff93" },
  takesPresses: { pointerEvents: "auto" },
  takesNoPresses: { pointerEvents: "none" },
});

export default function SidebarToggleScreen() {
  const [capsule] = useState(createCapsule);
  const { expanded, update } = useSyncExternalStore(capsule.subscribe, capsule.view, capsule.view);
  const progress = useAnimatedValue(capsule.progress);
  const pulse = useAnimatedValue(capsule.pulse);
  const windows = useWindowsHost();

  useEffect(() => {
    setPageLook({ background: "transparent", overflowHidden: true });
    return capsule.start();
  }, [capsule]);

  usePageEvent(PAGE_EVENTS.forceControlOpen, capsule.forceOpen);

  const height = CAPSULE_COLLAPSED_HEIGHT + (openHeight(update) - CAPSULE_COLLAPSED_HEIGHT) * progress;
  const actionStyle = ({ pressed }: { pressed: boolean }) => [styles.action, pressed && styles.actionPressed];

  return (
    <View style={styles.root} testID="root">
      <View style={[styles.capsule, { height }]} testID="capsule">
        <View
          style={[
            styles.actions,
            expanded ? styles.takesPresses : styles.takesNoPresses,
            { opacity: progress, transform: `translateY(${12 * (1 - progress)}px)` },
          ]}
          testID="actions"
        >
          {update && (
            <Pressable
              onPress={capsule.pressUpdate}
              disabled={!expanded}
              accessibilityLabel="Установить обновление"
              testID="update"
              style={({ pressed }) => [styles.action, styles.update, pressed && styles.actionPressed]}
            >
              <Text style={styles.updateText}>UP</Text>
            </Pressable>
          )}
          {[
            { testID: "home", label: "На главную", image: homeImage, onPress: capsule.pressHome },
            { testID: "reload", label: "Обновить страницу", image: refreshImage, onPress: capsule.pressReload },
          ].map(({ testID, label, image, onPress }) => (
            <Pressable
              key={testID}
              onPress={onPress}
              disabled={!expanded}
              accessibilityLabel={label}
              testID={testID}
              style={actionStyle}
            >
              <Image source={image} tintColor="#ffffff" style={styles.icon} />
            </Pressable>
          ))}
        </View>
        <Pressable
          onPress={capsule.pressTrigger}
          accessibilityLabel={expanded ? "Закрыть меню" : "Открыть меню"}
          testID="trigger"
          style={({ pressed }) => [styles.trigger, pressed && styles.triggerPressed]}
        >
          <View style={styles.dots}>
            <View style={styles.dot} />
            <View style={styles.dot} />
            <View style={styles.dot} />
          </View>
          {update && !expanded && (
            <View
              style={[
                styles.firefly,
                windows
                  ? { opacity: 1, transform: "scale(1)" }
                  : { opacity: 0.42 + 0.58 * pulse, transform: `scale(${0.82 + 0.42 * pulse})` },
              ]}
              testID="firefly"
            >
              <View style={styles.fireflyCore} />
            </View>
          )}
        </Pressable>
      </View>
    </View>
  );
}

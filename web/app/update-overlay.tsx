// The update overlay's page. For now only its page look and an empty screen.

import { useEffect } from "react";
import { setPageLook } from "../src/page";
import { View } from "../src/ui/components";
import { createStyles } from "../src/ui/style";

const styles = createStyles({
  overlay: { flex: 1, backgroundColor: "transparent" },
});

export default function UpdateOverlayScreen() {
  useEffect(() => setPageLook({ background: "transparent", overflowHidden: true }), []);
  return <View style={styles.overlay} testID="overlay" />;
}

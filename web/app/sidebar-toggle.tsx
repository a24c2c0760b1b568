// The control capsule's page. For now only its page look and an empty screen.

import { useEffect } from "react";
import { setPageLook } from "../src/page";
import { View } from "../src/ui/components";
import { createStyles } from "../src/ui/style";

const styles = createStyles({
  root: { flex: 1, backgroundColor: "transparent" },
});

export default function SidebarToggleScreen() {
  useEffect(() => setPageLook({ background: "transparent", overflowHidden: true }), []);
  return <View style={styles.root} testID="root" />;
}

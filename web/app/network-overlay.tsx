// The network overlay: shows the phase the Desktop shell sends, and asks it to
// try the connection again.

import { useEffect, useState } from "react";
import { invoke } from "../src/bridge";
import { PAGE_EVENTS, usePageEvent } from "../src/events";
import { robotHead, robotHeadLoading } from "../src/images";
import { setPageLook } from "../src/page";
import { APP_TEXTS } from "../src/texts";
import { MESSAGE_BACKGROUND, MessageScreen } from "../src/ui/message-screen";

export type NetworkPhase = "offline" | "loading";

/** Only these exact texts are phases; any other detail is ignored. */
export function networkPhaseOf(detail: unknown): NetworkPhase | undefined {
  return detail === "offline" || detail === "loading" ? detail : undefined;
}

export default function NetworkOverlayScreen() {
  const [phase, setPhase] = useState<NetworkPhase>("offline");

  useEffect(() => setPageLook({ background: MESSAGE_BACKGROUND }), []);

  usePageEvent(PAGE_EVENTS.networkState, (detail) => {
    const next = networkPhaseOf(detail);
    if (next) setPhase(next);
  });

  const retry = () => {
    setPhase("loading");
    invoke("retry_connection").catch(() => {});
  };

  return phase === "loading" ? (
    <MessageScreen image={robotHeadLoading} status="Восстанавливаем соединение..." />
  ) : (
    <MessageScreen
      image={robotHead}
      title={APP_TEXTS.offlineTitle}
      subtitle={APP_TEXTS.offlineSubtitle}
      action={{ label: APP_TEXTS.retryButton, onPress: retry }}
    />
  );
}

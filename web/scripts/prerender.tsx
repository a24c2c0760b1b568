// Bundled for Node at build time: renders each route's first screen and
// collects the shared style sheet from every page's styles.

import { renderToString } from "react-dom/server";
import { App, router } from "../src/root";
import { styleSheetText } from "../src/ui/style";

export const routeNames: readonly string[] = router.routeNames;

export function renderRoute(route: string): string {
  return renderToString(<App route={route} />);
}

/** Read after every route has rendered, so no declaration is missed. */
export function styleSheet(): string {
  return styleSheetText();
}

// The one script of every page: take over the pre-rendered markup of the
// current route, or render afresh where the file holds another route's markup
// (for example "/index.html", which the router does not match) or none.

import { createRoot, hydrateRoot } from "react-dom/client";
import { App, router } from "./root";

declare global {
  // Set to true by the page's head before this script runs.
  var __PELNOR_HYDRATE__: boolean | undefined;
}

const container = document.getElementById("root");
if (container) {
  const route = router.match(location.pathname);
  const app = <App route={route} />;
  const prerendered = container.firstElementChild?.getAttribute("data-route");
  if (globalThis.__PELNOR_HYDRATE__ === true && prerendered === route) {
    hydrateRoot(container, app);
  } else {
    container.textContent = "";
    createRoot(container).render(app);
  }
}

// From a location path to a route name.

export const NOT_FOUND_ROUTE = "+not-found";
export const SITEMAP_ROUTE = "_sitemap";
export const LAYOUT_FILE = "_layout";

function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/**
 * Leading and trailing slashes are dropped and the rest must name a route
 * exactly; the empty path is `index`. Anything else, "index.html" included,
 * is the not-found route.
 */
export function matchRoute(pathname: string, routeNames: readonly string[]): string {
  const name = decodePath(pathname).replace(/^\/+/, "").replace(/\/+$/, "");
  if (name === "") return routeNames.includes("index") ? "index" : NOT_FOUND_ROUTE;
  if (name === SITEMAP_ROUTE) return SITEMAP_ROUTE;
  if (name === "index" || name.startsWith("_") || name.startsWith("+")) return NOT_FOUND_ROUTE;
  return routeNames.includes(name) ? name : NOT_FOUND_ROUTE;
}

/** The route names of the route files: every file but the layout. */
export function routeNamesOf(fileNames: readonly string[]): string[] {
  return fileNames.filter((n) => n !== LAYOUT_FILE && !n.startsWith("_") && !n.startsWith("+"));
}

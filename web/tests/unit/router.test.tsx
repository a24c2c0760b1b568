import { describe, expect, it } from "vitest";
import { routeModules } from "pelnor:routes";
import { NOT_FOUND_ROUTE, SITEMAP_ROUTE, matchRoute } from "../../src/router/match";
import { router } from "../../src/root";

describe("route map", () => {
  it("is made from the route files, the layout apart", () => {
    expect(Object.keys(routeModules).sort()).toEqual([
      "_layout",
      "index",
      "network-overlay",
      "sidebar-toggle",
      "update-overlay",
    ]);
    expect(router.routeNames).toEqual(["index", "network-overlay", "sidebar-toggle", "update-overlay"]);
  });
});

describe("matchRoute", () => {
  const names = router.routeNames;
  it.each([
    ["/", "index"],
    ["", "index"],
    ["//", "index"],
    ["/network-overlay", "network-overlay"],
    ["/network-overlay/", "network-overlay"],
    ["//update-overlay//", "update-overlay"],
    ["/sidebar-toggle", "sidebar-toggle"],
    ["/%73idebar-toggle", "sidebar-toggle"],
    ["/_sitemap", SITEMAP_ROUTE],
    ["/index.html", NOT_FOUND_ROUTE],
    ["/network-overlay.html", NOT_FOUND_ROUTE],
    ["/index", NOT_FOUND_ROUTE],
    ["/_layout", NOT_FOUND_ROUTE],
    ["/+not-found", NOT_FOUND_ROUTE],
    ["/Network-Overlay", NOT_FOUND_ROUTE],
    ["/network-overlay/extra", NOT_FOUND_ROUTE],
    ["/%E0%A4%A", NOT_FOUND_ROUTE],
  ])("%s -> %s", (path, route) => {
    expect(matchRoute(path, names)).toBe(route);
  });
});

// The router: picks the screen of the current route and renders it inside the
// root layout, wrapped in the one full-size view every screen sits in.

import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import { Text, View } from "../ui/components";
import { createStyles } from "../ui/style";
import { NOT_FOUND_ROUTE, SITEMAP_ROUTE, LAYOUT_FILE, matchRoute, routeNamesOf } from "./match";

export type RouteModules = Readonly<Record<string, { default: ComponentType }>>;

const SlotContext = createContext<ComponentType | null>(null);

/** Where a layout puts the matched screen. */
export function Slot(): ReactNode {
  const Screen = useContext(SlotContext);
  return Screen ? <Screen /> : null;
}

const styles = createStyles({
  frame: { flex: 1 },
  page: { flex: 1, padding: 24, backgroundColor: "#ffffff" },
  heading: { fontSize: 20, fontWeight: 700, marginBottom: 12 },
  line: { fontSize: 14, marginBottom: 6 },
});

function NotFoundScreen() {
  const path = typeof location === "undefined" ? "" : location.pathname;
  return (
    <View style={styles.page}>
      <Text style={styles.heading}>Страница не найдена</Text>
      <Text style={styles.line}>{path}</Text>
    </View>
  );
}

function makeSitemapScreen(names: readonly string[]) {
  return function SitemapScreen() {
    return (
      <View style={styles.page}>
        <Text style={styles.heading}>Страницы</Text>
        {names.map((name) => (
          <Text key={name} style={styles.line}>
            {name === "index" ? "/" : `/${name}`}
          </Text>
        ))}
      </View>
    );
  };
}

export interface Router {
  readonly routeNames: readonly string[];
  match(pathname: string): string;
  /** The whole tree of one route: frame, layout and screen. */
  render(route: string): ReactNode;
}

export function createRouter(modules: RouteModules): Router {
  const routeNames = routeNamesOf(Object.keys(modules)).sort();
  const Layout = modules[LAYOUT_FILE]?.default ?? Slot;
  const screens = new Map<string, ComponentType>();
  for (const name of routeNames) screens.set(name, modules[name]!.default);
  screens.set(NOT_FOUND_ROUTE, NotFoundScreen);
  screens.set(SITEMAP_ROUTE, makeSitemapScreen(routeNames));

  return {
    routeNames,
    match: (pathname) => matchRoute(pathname, routeNames),
    render(route) {
      const Screen = screens.get(route) ?? NotFoundScreen;
      return (
        <View style={styles.frame} dataSet={{ route }}>
          <SlotContext.Provider value={Screen}>
            <Layout />
          </SlotContext.Provider>
        </View>
      );
    },
  };
}

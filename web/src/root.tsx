import { routeModules } from "pelnor:routes";
import { createRouter } from "./router/router";

export const router = createRouter(routeModules);

export function App({ route }: { route: string }) {
  return <>{router.render(route)}</>;
}

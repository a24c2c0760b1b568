import type { Plugin } from "vite";
export function pelnorModules(options?: { homeUrl?: string }): Plugin;

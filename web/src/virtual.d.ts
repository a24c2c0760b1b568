// Modules the build generates (scripts/project.mjs).

declare module "pelnor:routes" {
  import type { ComponentType } from "react";
  /** Route file name (without extension) to its module; `_layout` included. */
  export const routeModules: Readonly<Record<string, { default: ComponentType }>>;
}

declare module "pelnor:images" {
  export const images: Readonly<
    Record<"robot-head-loading" | "robot-head" | "home" | "refresh", { uri: string; width: number; height: number }>
  >;
}

declare module "pelnor:config" {
  export const HOME_URL: string;
}

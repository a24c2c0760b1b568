// The generated modules for Vitest, from the same source as the export's.

import { virtualModules } from "./project.mjs";

export function pelnorModules(options) {
  let modules;
  return {
    name: "pelnor-modules",
    enforce: "pre",
    resolveId(id) {
      return id.startsWith("pelnor:") ? `\0${id}` : undefined;
    },
    load(id) {
      if (!id.startsWith("\0pelnor:")) return undefined;
      modules ??= virtualModules(options);
      return modules[id.slice(1)];
    },
  };
}

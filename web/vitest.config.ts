import { defineConfig } from "vitest/config";
import { DEFAULT_HOME_URL } from "./scripts/project.mjs";
import { pelnorModules } from "./scripts/vite-plugin.mjs";

export default defineConfig({
  // Unit tests see the default home page whatever the environment says.
  plugins: [pelnorModules({ homeUrl: DEFAULT_HOME_URL })],
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["tests/unit/setup.ts"],
    testTimeout: 30000,
    // The export test builds the pages once before its cases; on a busy machine that takes a while.
    hookTimeout: 60000,
  },
});

import { defineConfig } from "vitest/config";

// Pages in a real Chromium, served from the export by tests/browser/server.ts.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});

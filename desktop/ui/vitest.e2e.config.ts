import { defineConfig } from 'vitest/config'

// Page scenarios: headless Chromium driven by Playwright against the built
// page and a fake host. They run in Node, one file at a time, since each
// file starts its own browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['./e2e/global-setup.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
})

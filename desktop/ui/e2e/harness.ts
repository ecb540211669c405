import type { Browser, BrowserContext, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, inject } from 'vitest'
import { launchChromium } from './browser'
import { FakeHost, type FakeHostOptions } from './fake-host'
import { serveStatic, type StaticServer } from './server'

export type PageUnderTest = {
  page: Page
  host: FakeHost
  /** Uncaught page errors and console errors seen so far. */
  errors: string[]
}

export type OpenOptions = FakeHostOptions & {
  /** Path and query to load, e.g. "/" or "/e2e/gallery/?theme=light". */
  path?: string
  colorScheme?: 'light' | 'dark'
  reducedMotion?: 'reduce' | 'no-preference'
  viewport?: { width: number; height: number }
  /** Installs Playwright's controlled clock before the page loads, at this time. */
  clock?: number
}

/**
 * Registers the hooks of one scenario file: a browser for the file, a server
 * for the built page (or the kit gallery), and a fresh browser context for
 * every page opened, closed after each test.
 */
export function usePages(which: 'app' | 'gallery') {
  let browser: Browser
  let server: StaticServer
  const contexts: BrowserContext[] = []

  beforeAll(async () => {
    server = await serveStatic(inject(which === 'app' ? 'appDist' : 'galleryDist'))
    browser = await launchChromium()
  })
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()))
  })
  afterAll(async () => {
    await browser?.close()
    await server?.close()
  })

  return {
    async open(options: OpenOptions = {}): Promise<PageUnderTest> {
      const { path, colorScheme, reducedMotion, viewport, clock, ...hostOptions } = options
      const context = await browser.newContext({
        viewport: viewport ?? { width: 1060, height: 640 },
        colorScheme: colorScheme ?? 'dark',
        reducedMotion: reducedMotion ?? 'no-preference',
      })
      contexts.push(context)
      const page = await context.newPage()
      const errors: string[] = []
      page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`))
      page.on('console', (m) => {
        if (m.type() === 'error') errors.push(`console: ${m.text()}`)
      })
      const host = await FakeHost.install(page, hostOptions)
      if (clock !== undefined) await page.clock.install({ time: clock })
      await page.goto(server.url + (path ?? (which === 'app' ? '/' : '/e2e/gallery/')))
      return { page, host, errors }
    },
  }
}

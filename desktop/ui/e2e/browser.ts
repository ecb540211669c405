import { accessSync, constants } from 'node:fs'
import { delimiter, join } from 'node:path'
import { chromium, type Browser } from 'playwright-core'

// Flags that keep Chromium from reaching out to the network on its own; a
// closed network otherwise refuses many connections at every start.
export const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
]

function executable(path: string): boolean {
  try {
    accessSync(path, constants.X_OK)
    return true
  } catch {
    return false
  }
}

/** The Chromium to drive: $ZORVANE_CHROMIUM, else chromium on PATH, else Debian's. */
export function findChromium(): string {
  const set = process.env.ZORVANE_CHROMIUM
  if (set) {
    if (!executable(set)) throw new Error(`ZORVANE_CHROMIUM is not an executable: ${set}`)
    return set
  }
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (!dir) continue
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name)
      if (executable(candidate)) return candidate
    }
  }
  if (executable('/usr/bin/chromium')) return '/usr/bin/chromium'
  throw new Error('no chromium found: install it or set ZORVANE_CHROMIUM')
}

/** A headless browser; Playwright gives it a fresh, empty profile folder. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: CHROMIUM_FLAGS,
  })
}

import { describe, expect, it, vi } from 'vitest'
import type { HostBridge } from '../host/bridge'
import { MemoryHost } from '../host/memoryHost'
import { boot, bootAppearance, type Booted } from './boot'
import { loadTextFace, TEXT_FACE, type BootFonts } from './textFace'

function bridgeAnswering(answer: () => Promise<string>): HostBridge {
  return { resolvedAppearance: answer } as unknown as HostBridge
}

function documentServedAs(classes: string): Document {
  const doc = document.implementation.createHTMLDocument('t')
  doc.documentElement.className = classes
  return doc
}

describe('bootAppearance', () => {
  it.each([
    { host: 'light', served: 'dark scroll-smooth', want: 'light' },
    { host: 'dark', served: 'light scroll-smooth', want: 'dark' },
    { host: 'sepia', served: 'light scroll-smooth', want: 'dark' },
    // Without the host's answer the page stays in the appearance it was served in.
    { host: null, served: 'light scroll-smooth', want: 'light' },
    { host: null, served: 'dark scroll-smooth', want: 'dark' },
    { host: null, served: 'scroll-smooth', want: 'dark' },
  ])('host $host, document served as "$served": $want', async ({ host, served, want }) => {
    const bridge = bridgeAnswering(() => (host === null ? Promise.reject('the settings portal is not there') : Promise.resolve(host)))
    expect(await bootAppearance(bridge, documentServedAs(served))).toBe(want)
  })
})

/** A promise with its settling handed out. */
function held<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** Lets every answer already on its way arrive. */
async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

/** A page with a host whose appearance answer and text face each wait for the test. */
function bootWaiting() {
  const host = new MemoryHost()
  const appearance = held<string>()
  host.handle('resolved_appearance', () => appearance.promise)
  const face = held<FontFace[]>()
  const loads: string[] = []
  const fonts = {
    load: (font: string) => {
      loads.push(font)
      return face.promise
    },
  }
  const element = document.createElement('div')
  let booted: Booted | null = null
  const started = boot(element, host.bridge(), { dialogs: () => null }, loadTextFace(fonts, 60_000)).then(
    (b) => (booted = b),
  )
  return { host, appearance, face, loads, element, started, booted: () => booted }
}

describe('boot', () => {
  it('asks the appearance first and sends the first reads along without waiting for its answer', async () => {
    const page = bootWaiting()
    await settle()
    const names = page.host.calls.map((c) => c.name)
    expect(names[0]).toBe('resolved_appearance')
    expect(page.host.callsOf('read_zorvane_json').map((c) => c.args.path)).toEqual(
      expect.arrayContaining(['config/config.json', 'tmp/app_states.json']),
    )
    // Nothing is drawn while the appearance is unknown.
    expect(page.booted()).toBeNull()
    expect(page.element.childElementCount).toBe(0)
    page.face.resolve([])
    page.appearance.resolve('light')
    const booted = await page.started
    expect(booted.appearance).toBe('light')
    // Boot settles with the page drawn, not with a render still to come.
    expect(page.element.childElementCount).toBeGreaterThan(0)
    booted.root.unmount()
    booted.stores.dispose()
  })

  it.each(['light', 'dark'] as const)(
    'puts the document in %s before the first draw, with no guard against transitions',
    async (answer) => {
      // Nothing has been drawn yet, so nothing could transition: a guard sheet
      // would only make the engine restyle the whole first screen once more.
      const root = document.documentElement
      root.className = `${answer === 'light' ? 'dark' : 'light'} scroll-smooth`
      root.style.colorScheme = ''
      const sheets: Node[] = []
      const watch = new MutationObserver((changes) => {
        for (const c of changes) sheets.push(...[...c.addedNodes].filter((n) => n.nodeName === 'STYLE'))
      })
      watch.observe(document.head, { childList: true })
      const page = bootWaiting()
      page.face.resolve([])
      page.appearance.resolve(answer)
      const booted = await page.started
      await settle()
      watch.disconnect()
      expect(root.classList.contains(answer)).toBe(true)
      expect(root.classList.contains(answer === 'light' ? 'dark' : 'light')).toBe(false)
      expect(root.style.colorScheme).toBe(answer)
      expect(sheets).toEqual([])
      booted.root.unmount()
      booted.stores.dispose()
    },
  )

  it.each([
    { face: 'loaded', settleFace: (f: ReturnType<typeof held<FontFace[]>>) => f.resolve([]) },
    { face: 'failed', settleFace: (f: ReturnType<typeof held<FontFace[]>>) => f.reject(new Error('bad font data')) },
  ])('draws only once the text face has $face', async ({ settleFace }) => {
    const page = bootWaiting()
    page.appearance.resolve('dark')
    await settle()
    expect(page.booted()).toBeNull()
    settleFace(page.face)
    const booted = await page.started
    await vi.waitFor(() => expect(page.element.childElementCount).toBeGreaterThan(0))
    booted.root.unmount()
    booted.stores.dispose()
  })
})

describe('the page script', () => {
  it('loads no locale data while its modules load: the first screen shows no date', async () => {
    const made = vi.spyOn(Intl, 'DateTimeFormat')
    try {
      vi.resetModules()
      await import('./dashboard')
      await import('./boot')
      expect(made).not.toHaveBeenCalled()
    } finally {
      made.mockRestore()
      vi.resetModules()
    }
  })
})

describe('loadTextFace', () => {
  it('asks for the face the page is set in', async () => {
    const loads: string[] = []
    await loadTextFace({ load: (font: string) => (loads.push(font), Promise.resolve([])) })
    expect(loads).toEqual([TEXT_FACE])
  })

  it.each([
    { name: 'no font set', fonts: undefined },
    { name: 'a face that loads', fonts: { load: () => Promise.resolve([]) } },
    { name: 'a face that fails', fonts: { load: () => Promise.reject(new Error('404')) } },
    {
      name: 'a font set that throws',
      fonts: {
        load: () => {
          throw new Error('not here')
        },
      },
    },
  ])('settles for $name', async ({ fonts }) => {
    await expect(loadTextFace(fonts as BootFonts | undefined, 60_000)).resolves.toBeUndefined()
  })

  it('stops waiting for a face that never loads once the wait is over', async () => {
    vi.useFakeTimers()
    try {
      let done = false
      void loadTextFace({ load: () => new Promise<FontFace[]>(() => {}) }, 1000).then(() => (done = true))
      await vi.advanceTimersByTimeAsync(999)
      expect(done).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      expect(done).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })
})

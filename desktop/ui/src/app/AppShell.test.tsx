import { act, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { answerRunningService, MemoryHost } from '../host/memoryHost'
import { createPageStores } from '../stores/pageStores'
import { AppShell, createFileDropWatch } from './AppShell'
import type { ShellDialog } from './shellContext'

function mount(host: MemoryHost) {
  const stores = createPageStores(host.bridge())
  const seen: (ShellDialog | null)[] = []
  let close = () => {}
  render(
    <AppShell
      stores={stores}
      drops={createFileDropWatch(stores)}
      slots={{
        dialogs: (open, c) => {
          seen.push(open)
          close = c
          return open ? <div data-testid={`dialog-${open}`} /> : null
        },
      }}
    />,
  )
  return { stores, seen, close: () => act(() => close()) }
}

/** Watches every way a page reads its layout; each read lays out the whole page at once. */
function watchLayoutReads() {
  const reads: string[] = []
  const spies = [
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      reads.push('getBoundingClientRect')
      return new DOMRect()
    }),
    vi.spyOn(window, 'getComputedStyle'),
    ...(['scrollTop', 'scrollHeight', 'clientHeight', 'clientWidth'] as const).map((name) =>
      vi.spyOn(Element.prototype, name, 'get').mockImplementation(() => (reads.push(name), 0)),
    ),
    ...(['offsetHeight', 'offsetWidth', 'offsetTop'] as const).map((name) =>
      vi.spyOn(HTMLElement.prototype, name, 'get').mockImplementation(() => (reads.push(name), 0)),
    ),
  ]
  return {
    reads: () => [...reads, ...(spies[1].mock.calls.length ? ['getComputedStyle'] : [])],
    restore: () => spies.forEach((s) => s.mockRestore()),
  }
}

/** A resize observer as the engine has one: it reports each element once it is laid out. */
class LaidOutObserver {
  static made: LaidOutObserver[] = []
  readonly watched: Element[] = []
  constructor(readonly report: ResizeObserverCallback) {
    LaidOutObserver.made.push(this)
  }
  observe(el: Element) {
    this.watched.push(el)
  }
  unobserve() {}
  disconnect() {}
}

describe('AppShell', () => {
  it('draws its first screen without reading the layout, which the first frame lays out anyway', async () => {
    const host = new MemoryHost()
    const processes = Array.from({ length: 20 }, (_, i) => ({ id: `p${i}`, name: `installation ${i}` }))
    host.setFile('config/config.json', { processes })
    const stores = createPageStores(host.bridge())
    await vi.waitFor(() => expect(stores.config.getSnapshot().loading).toBe(false))
    vi.stubGlobal('ResizeObserver', LaidOutObserver)
    const layout = watchLayoutReads()
    try {
      render(<AppShell stores={stores} drops={createFileDropWatch(stores)} slots={{}} />)
      expect(layout.reads()).toEqual([])
      expect(screen.getAllByTestId('process-row')).toHaveLength(20)
      // Once laid out, the page measures what it needs.
      act(() => LaidOutObserver.made.forEach((o) => o.report([], o as unknown as ResizeObserver)))
      expect(layout.reads()).toContain('getBoundingClientRect')
    } finally {
      layout.restore()
      vi.unstubAllGlobals()
      LaidOutObserver.made = []
      stores.dispose()
    }
  })

  it('opens the join dialog for "--pair", at start and on a second launch, and dismisses the watch on close', async () => {
    const host = new MemoryHost()
    host.handle('launch_args', () => ['zorvane-desktop', '--pair'])
    const { stores, close } = mount(host)
    expect(await screen.findByTestId('dialog-join')).toBeInTheDocument()
    close()
    expect(screen.queryByTestId('dialog-join')).toBeNull()
    expect(stores.pairWatch.getSnapshot().armed).toBe(false)
    act(() => host.emit('zorvane://second-instance', { argv: ['zorvane-desktop', '--pair', '--server', 'dev'], cwd: '/' }))
    expect(await screen.findByTestId('dialog-join')).toBeInTheDocument()
    stores.dispose()
  })

  it('leaves the closed dialogs out of the first frame and draws them right after it', async () => {
    const host = new MemoryHost()
    const { stores, seen } = mount(host)
    expect(seen).toEqual([])
    await act(() => new Promise((r) => setTimeout(r, 50)))
    expect(seen.length).toBeGreaterThan(0)
    expect(seen.every((open) => open === null)).toBe(true)
    stores.dispose()
  })

  it('draws the dialogs also in a window that paints no frame, as one started in the tray', async () => {
    // A hidden window runs no frame callbacks; a countdown armed meanwhile must still run.
    const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
    try {
      const host = new MemoryHost()
      const { stores, seen } = mount(host)
      await vi.waitFor(() => expect(seen.length).toBeGreaterThan(0), { timeout: 2000 })
      stores.dispose()
    } finally {
      frames.mockRestore()
    }
  })

  it('asks the host name once and the host states again when the window gains focus', async () => {
    const host = new MemoryHost()
    host.handle('hostname', () => 'kiosk-7')
    host.handle('startup_link_enabled', () => true)
    const { stores } = mount(host)
    await act(async () => {})
    act(() => {
      window.dispatchEvent(new Event('focus'))
    })
    await act(async () => {})
    expect(host.callsOf('hostname')).toHaveLength(1)
    expect(host.callsOf('startup_link_enabled')).toHaveLength(2)
    expect(host.callsOf('clipboard_sharing')).toHaveLength(2)
    stores.dispose()
  })

  it('is not drawn again by the service query while the page sits idle', async () => {
    vi.useFakeTimers()
    try {
      const host = new MemoryHost()
      answerRunningService(host)
      const { stores, seen } = mount(host)
      await act(() => vi.advanceTimersByTimeAsync(1_000))
      const draws = seen.length
      const queries = host.callsOf('service_status').length
      await act(() => vi.advanceTimersByTimeAsync(45_000))
      expect(host.callsOf('service_status').length).toBe(queries + 3)
      expect(seen.length).toBe(draws)
      stores.dispose()
    } finally {
      vi.useRealTimers()
    }
  })
})

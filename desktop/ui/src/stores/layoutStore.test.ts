import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { DetailSectionsStore } from './detailSectionsStore'
import { LayoutStore, sidebarWidthOf } from './layoutStore'

const settle = () => vi.advanceTimersByTimeAsync(0)

let host: MemoryHost
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  host.handle('sidebar_width', () => 320)
  host.handle('sidebar_collapsed', () => true)
  host.handle('set_sidebar_width', ({ width }) => width)
  host.handle('set_sidebar_collapsed', ({ collapsed }) => collapsed)
  host.handle('detail_sections', () => ({ whatToRun: false, whenToRun: true, howToRun: true }))
  host.handle('set_detail_section', ({ open }) => open)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('sidebarWidthOf', () => {
  it.each([
    [120.4, 200],
    [399.6, 400],
    [250.5, 251],
    [NaN, 288],
    [Infinity, 288],
    ['300', 288],
    [null, 288],
  ])('%s → %s', (w, want) => {
    expect(sidebarWidthOf(w)).toBe(want)
  })
})

describe('LayoutStore', () => {
  const writes = () => host.calls.filter((c) => c.name.startsWith('set_sidebar')).map((c) => [c.name, c.args])

  it('takes the stored layout at start', async () => {
    const store = new LayoutStore(host.bridge())
    expect(store.getSnapshot()).toEqual({ collapsed: false, width: 288, columnWidth: 288 })
    await settle()
    expect(store.getSnapshot()).toEqual({ collapsed: true, width: 320, columnWidth: 48 })
  })

  it('drops the stored layout once the user has changed it', async () => {
    let answer!: (w: number) => void
    host.handle('sidebar_width', () => new Promise((r) => (answer = r)))
    const store = new LayoutStore(host.bridge())
    store.set(false, 260)
    answer(390)
    await settle()
    expect(store.getSnapshot()).toEqual({ collapsed: false, width: 260, columnWidth: 260 })
  })

  it('a drag writes the last width once, 250 ms after the last move', async () => {
    const store = new LayoutStore(host.bridge())
    await settle()
    for (const w of [300, 310, 333.3, 345]) {
      store.set(true, w)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(writes()).toEqual([])
    expect(store.getSnapshot().width).toBe(345)
    await vi.advanceTimersByTimeAsync(150)
    expect(writes()).toEqual([['set_sidebar_width', { width: 345 }]])
  })

  it('writes only the fields that changed, merged, and a failure is dropped', async () => {
    host.handle('set_sidebar_collapsed', () => {
      throw 'could not write layout.json'
    })
    const store = new LayoutStore(host.bridge())
    await settle()
    store.setCollapsed(false)
    store.setCollapsed(false)
    store.set(true, 320)
    store.set(false, 320)
    await vi.advanceTimersByTimeAsync(250)
    expect(writes()).toEqual([['set_sidebar_collapsed', { collapsed: false }]])
    expect(store.getSnapshot().columnWidth).toBe(320)
  })

  it('commit writes at once and going away commits what is pending', async () => {
    const store = new LayoutStore(host.bridge())
    await settle()
    store.set(true, 210)
    store.commit()
    expect(writes()).toEqual([['set_sidebar_width', { width: 210 }]])
    store.setCollapsed(false)
    store.dispose()
    expect(writes()).toEqual([
      ['set_sidebar_width', { width: 210 }],
      ['set_sidebar_collapsed', { collapsed: false }],
    ])
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes()).toHaveLength(2)
  })
})

describe('DetailSectionsStore', () => {
  it('takes the stored sections at start', async () => {
    const store = new DetailSectionsStore(host.bridge())
    expect(store.getSnapshot().sections).toEqual({ whatToRun: true, whenToRun: true, howToRun: false })
    await settle()
    expect(store.getSnapshot().sections).toEqual({ whatToRun: false, whenToRun: true, howToRun: true })
  })

  it('drops the stored answer once a section was toggled before it arrived', async () => {
    let answer: (() => void) | null = null
    host.handle('detail_sections', () => new Promise((resolve) => (answer = () => resolve({ whatToRun: false, whenToRun: false, howToRun: false }))))
    const store = new DetailSectionsStore(host.bridge())
    store.toggle('howToRun', true)
    answer!()
    await settle()
    expect(store.getSnapshot().sections).toEqual({ whatToRun: true, whenToRun: true, howToRun: true })
  })

  it('a toggle before the answer wins, and every toggle is one write', async () => {
    const store = new DetailSectionsStore(host.bridge())
    store.toggle('howToRun', true)
    store.toggle('whatToRun', false)
    await settle()
    expect(store.getSnapshot().sections).toEqual({ whatToRun: false, whenToRun: true, howToRun: true })
    expect(host.callsOf('set_detail_section').map((c) => c.args)).toEqual([
      { section: 'howToRun', open: true },
      { section: 'whatToRun', open: false },
    ])
  })
})

import { act, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { createPageStores, type PageStores } from './pageStores'
import { useStoreState } from './react'

let host: MemoryHost
let stores: PageStores
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  host.handle('sidebar_width', () => 333)
  host.handle('service_status', () => ({
    installed: true,
    running: true,
    state: 'running',
    startType: 'auto_start',
    statusFile: { exists: true, ageSecs: 0, stale: false },
  }))
  stores = createPageStores(host.bridge())
})
afterEach(() => {
  stores.dispose()
  vi.useRealTimers()
})

function Width({ store }: { store: PageStores['layout'] }) {
  const { columnWidth } = useStoreState(store)
  return <output data-testid="width">{columnWidth}</output>
}

describe('useStoreState', () => {
  it('redraws with the store', async () => {
    render(<Width store={stores.layout} />)
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(screen.getByTestId('width').textContent).toBe('333')
    act(() => stores.layout.setCollapsed(true))
    expect(screen.getByTestId('width').textContent).toBe('48')
  })
})

describe('createPageStores', () => {
  it('tearing down ends every subscription and timer of the page', async () => {
    await vi.advanceTimersByTimeAsync(0)
    const events = ['zorvane://file-changed', 'zorvane://second-instance']
    expect(events.map((e) => host.listenerCount(e))).toEqual([3, 2])
    stores.dispose()
    expect(events.map((e) => host.listenerCount(e))).toEqual([0, 0])
    const calls = host.calls.length
    await vi.advanceTimersByTimeAsync(60_000)
    expect(host.calls.length).toBe(calls)
  })
})

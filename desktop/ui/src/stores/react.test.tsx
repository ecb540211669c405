import { act, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerRunningService, MemoryHost } from '../host/memoryHost'
import { createPageStores, type PageStores } from './pageStores'
import { useStoreField, useStoreState } from './react'

let host: MemoryHost
let stores: PageStores
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  host.handle('sidebar_width', () => 333)
  answerRunningService(host)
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

describe('useStoreField', () => {
  function Site({ store, drawn }: { store: PageStores['serviceStatus']; drawn: () => void }) {
    const statusFile = useStoreField(store, 'statusFile')
    drawn()
    return <output data-testid="file">{JSON.stringify(statusFile)}</output>
  }

  it('redraws for its own field only, not for each service query', async () => {
    const drawn = vi.fn()
    render(<Site store={stores.serviceStatus} drawn={drawn} />)
    await act(() => vi.advanceTimersByTimeAsync(0))
    const queries = () => host.calls.filter((c) => c.name === 'service_status').length
    const before = { draws: drawn.mock.calls.length, queries: queries() }
    await act(() => vi.advanceTimersByTimeAsync(45_000))
    expect(queries()).toBe(before.queries + 3)
    expect(drawn.mock.calls.length).toBe(before.draws)

    host.handle('read_zorvane_json', () => ({ firebase: { site_name: 'gallery' } }))
    await act(() => stores.serviceStatus.refresh())
    expect(screen.getByTestId('file').textContent).toBe('{"firebase":{"site_name":"gallery"}}')
    expect(drawn.mock.calls.length).toBeGreaterThan(before.draws)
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

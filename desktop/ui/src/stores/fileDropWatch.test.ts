import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { FileDropWatch } from './fileDropWatch'

const settle = () => vi.advanceTimersByTimeAsync(0)
const at = { x: 10, y: 20 }

let host: MemoryHost
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('FileDropWatch', () => {
  it('hovers from enter to drop and hands the paths, in order, to the latest handler', async () => {
    const first = vi.fn()
    const latest = vi.fn()
    const watch = new FileDropWatch(host.bridge(), first)
    await settle()
    host.emit('shell://drag-enter', { paths: ['/a', '/b'], position: at })
    expect(watch.getSnapshot().hovering).toBe(true)
    host.emit('shell://drag-over', { position: at })
    watch.setHandler(latest)
    host.emit('shell://drag-drop', { paths: ['/b', '/a'], position: at })
    expect(watch.getSnapshot().hovering).toBe(false)
    expect(first).not.toHaveBeenCalled()
    expect(latest).toHaveBeenCalledWith(['/b', '/a'])
  })

  it('leave stops hovering; a drop without paths calls nobody', async () => {
    const handler = vi.fn()
    const watch = new FileDropWatch(host.bridge(), handler)
    await settle()
    host.emit('shell://drag-over', { position: at })
    host.emit('shell://drag-leave', null)
    expect(watch.getSnapshot().hovering).toBe(false)
    host.emit('shell://drag-drop', { paths: [], position: at })
    expect(handler).not.toHaveBeenCalled()
  })

  it('while a row is being reordered only leave counts', async () => {
    const handler = vi.fn()
    let reordering = true
    const watch = new FileDropWatch(host.bridge(), handler, { reorderDragActive: () => reordering })
    await settle()
    host.emit('shell://drag-enter', { paths: ['/a'], position: at })
    host.emit('shell://drag-drop', { paths: ['/a'], position: at })
    expect(watch.getSnapshot().hovering).toBe(false)
    expect(handler).not.toHaveBeenCalled()
    reordering = false
    host.emit('shell://drag-enter', { paths: ['/a'], position: at })
    expect(watch.getSnapshot().hovering).toBe(true)
  })

  it('going away ends all four subscriptions', async () => {
    const watch = new FileDropWatch(host.bridge(), vi.fn())
    await settle()
    watch.dispose()
    const events = ['shell://drag-enter', 'shell://drag-over', 'shell://drag-leave', 'shell://drag-drop']
    expect(events.map((e) => host.listenerCount(e))).toEqual([0, 0, 0, 0])
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { DataFiles } from '../host/types'
import { withKey, type JsonValue } from '../model/orderedJson'
import { addProcess, newProcess, processesOf, updateProcess, type ConfigDocument } from '../model/processes'
import { ConfigStore } from './configStore'

const CONFIG = DataFiles.config
const settle = () => vi.advanceTimersByTimeAsync(0)

let host: MemoryHost
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  host.setFile(CONFIG, '{"firebase":{"site_id":"s"},"processes":[{"id":"a","name":"cam"}]}')
})
afterEach(() => {
  vi.useRealTimers()
})

/** Lets the service change the file right after the page's next write. */
function serviceEditsAfterFirstWrite(edit: (doc: ConfigDocument) => ConfigDocument) {
  const write = host.handlerOf('write_zorvane_json')
  let done = false
  host.handle('write_zorvane_json', async (args, h) => {
    const answer = await write(args, h)
    if (!done) {
      done = true
      host.setFile(CONFIG, edit(host.file(CONFIG) as ConfigDocument))
    }
    return answer
  })
}

describe('ConfigStore', () => {
  it('reads the file at start', async () => {
    const store = new ConfigStore(host.bridge())
    expect(store.getSnapshot().loading).toBe(true)
    await settle()
    expect(store.getSnapshot()).toMatchObject({ loading: false, error: null })
    expect(processesOf(store.getSnapshot().config)).toHaveLength(1)
  })

  it('two edits issued at once stack, and a service edit between them survives', async () => {
    const store = new ConfigStore(host.bridge())
    await settle()
    serviceEditsAfterFirstWrite((doc) => withKey(doc, 'environment', 'development'))
    const first = store.mutate((c: ConfigDocument) => addProcess(c, newProcess('b', 'one')))
    const second = store.mutate((c: ConfigDocument) => addProcess(c, newProcess('c', 'two')))
    await Promise.all([first, second])
    const file = host.file(CONFIG) as ConfigDocument
    expect(processesOf(file).map((r) => r.id)).toEqual(['a', 'b', 'c'])
    expect(file.environment).toBe('development')
    expect(store.getSnapshot().config).toEqual(file)
    expect(host.callsOf('write_zorvane_json')).toHaveLength(2)
  })

  it('a failing change writes nothing, rejects with its text, and the next edit still runs', async () => {
    const store = new ConfigStore(host.bridge())
    await settle()
    const failing = store.mutate((c: ConfigDocument) => updateProcess(c, 'gone', (r) => r))
    const next = store.mutate((c: ConfigDocument) => addProcess(c, newProcess('b')))
    await expect(failing).rejects.toBe('process gone is no longer in config.json')
    await next
    expect(host.callsOf('write_zorvane_json')).toHaveLength(1)
    expect(processesOf(host.file(CONFIG)).map((r) => r.id)).toEqual(['a', 'b'])
  })

  it('a failed write rejects with the host sentence and the next edit still runs', async () => {
    const store = new ConfigStore(host.bridge())
    await settle()
    const write = host.handlerOf('write_zorvane_json')
    let calls = 0
    host.handle('write_zorvane_json', (args, h) => {
      if (calls++ === 0) throw 'config/config.json: access is denied'
      return write(args, h)
    })
    const failing = store.mutate((c: ConfigDocument) => addProcess(c, newProcess('x')))
    const next = store.mutate((c: ConfigDocument) => addProcess(c, newProcess('y')))
    await expect(failing).rejects.toBe('config/config.json: access is denied')
    await next
    expect(processesOf(host.file(CONFIG)).map((r) => r.id)).toEqual(['a', 'y'])
  })

  it('an edit re-reads the file instead of trusting its copy', async () => {
    const store = new ConfigStore(host.bridge())
    await settle()
    host.setFile(CONFIG, '{"processes":[{"id":"z"}],"service":"wrote this"}')
    await store.mutate((c: ConfigDocument) => addProcess(c, newProcess('b')))
    expect(host.file(CONFIG)).toMatchObject({ service: 'wrote this' })
    expect(processesOf(host.file(CONFIG)).map((r) => r.id)).toEqual(['z', 'b'])
  })

  it('a burst of change events costs one read, 80 ms after the last one', async () => {
    const store = new ConfigStore(host.bridge())
    await settle()
    const reads = () => host.callsOf('read_zorvane_json').length
    const before = reads()
    for (let i = 0; i < 5; i++) {
      if (i > 0) await vi.advanceTimersByTimeAsync(50)
      host.emit('zorvane://file-changed', { file: 'config', path: 'x', at: i })
    }
    host.emit('zorvane://file-changed', { file: 'app_states', path: 'y', at: 9 })
    expect(reads()).toBe(before)
    await vi.advanceTimersByTimeAsync(79)
    expect(reads()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    expect(reads()).toBe(before + 1)
    expect(store.getSnapshot().error).toBeNull()
  })

  it('a failed read keeps the last document and sets the error until the next good read', async () => {
    const store = new ConfigStore(host.bridge())
    await settle()
    const good = store.getSnapshot().config
    const read = host.handlerOf('read_zorvane_json')
    host.handle('read_zorvane_json', () => {
      throw 'C:\\ProgramData\\Zorvane\\config/config.json contains invalid JSON: eof'
    })
    await store.reload()
    expect(store.getSnapshot().config).toBe(good)
    expect(store.getSnapshot().error).toContain('contains invalid JSON')
    host.handle('read_zorvane_json', read)
    await store.reload()
    expect(store.getSnapshot().error).toBeNull()
  })

  it('a store that is gone ignores late answers and events', async () => {
    let answer!: (v: JsonValue) => void
    host.handle('read_zorvane_json', () => new Promise((r) => (answer = r)))
    const store = new ConfigStore(host.bridge())
    const seen = vi.fn()
    store.subscribe(seen)
    await settle()
    store.dispose()
    answer({ processes: [] })
    await settle()
    expect(store.getSnapshot()).toMatchObject({ config: null, loading: true })
    expect(seen).not.toHaveBeenCalled()
    expect(host.listenerCount('zorvane://file-changed')).toBe(0)
  })

  it('two stores of one file share one chain of edits', async () => {
    const bridge = host.bridge()
    const a = new ConfigStore(bridge)
    const b = new ConfigStore(bridge)
    await settle()
    let release!: () => void
    const order: string[] = []
    const slow = a.mutate(async (c: ConfigDocument) => {
      order.push('a starts')
      await new Promise<void>((r) => (release = r))
      order.push('a ends')
      return addProcess(c, newProcess('from-a'))
    })
    const fast = b.mutate((c: ConfigDocument) => {
      order.push('b runs')
      return addProcess(c, newProcess('from-b'))
    })
    await settle()
    release()
    await Promise.all([slow, fast])
    expect(order).toEqual(['a starts', 'a ends', 'b runs'])
    expect(processesOf(host.file(CONFIG)).map((r) => r.id)).toEqual(['a', 'from-a', 'from-b'])
  })
})

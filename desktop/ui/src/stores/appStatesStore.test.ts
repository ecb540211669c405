import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { DataFiles } from '../host/types'
import { markStatus, type AppStates } from '../model/appStates'
import { orderedKeys } from '../model/orderedJson'
import { AppStatesStore } from './appStatesStore'

const FILE = DataFiles.appStates
const settle = () => vi.advanceTimersByTimeAsync(0)

// Pids out of numeric order, with entries the page does not read in between.
const SERVICE_FILE =
  '{"900":{"id":"a","status":"STOPPED","timestamp":5},"meta":{"written_by":"service"},"12":{"id":"b","status":"RUNNING"},"13":"text","14":[1],"15":null,"7":{"id":"c","status":"KILLED"}}'

let host: MemoryHost
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  host.setFile(FILE, SERVICE_FILE)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('AppStatesStore', () => {
  it('reads only the entries under pids whose value is an object, in file order', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    expect(orderedKeys(store.getSnapshot().states)).toEqual(['900', '12', '7'])
  })

  it('a marker write keeps foreign entries and the order of the file', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    await store.mutate((s) => markStatus(s, 900, 'a', 'QUEUED'))
    expect(host.files.get(FILE)).toBe(SERVICE_FILE.replace('"STOPPED"', '"QUEUED"'))
    expect(orderedKeys(store.getSnapshot().states)).toEqual(['900', '12', '7'])
    expect(store.getSnapshot().states['900'].status).toBe('QUEUED')
  })

  it('two marker writes stack, and a service entry written between them survives', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    const write = host.handlerOf('write_zorvane_json')
    let first = true
    host.handle('write_zorvane_json', async (args, h) => {
      const answer = await write(args, h)
      if (first) {
        first = false
        host.setFile(FILE, host.files.get(FILE)!.replace(/}$/, ',"3":{"id":"d","status":"LAUNCHING"}}'))
      }
      return answer
    })
    await Promise.all([
      store.mutate((s) => markStatus(s, 12, 'b', 'RESTARTING')),
      store.mutate((s) => markStatus(s, 7, 'c', 'INACTIVE')),
    ])
    const written = host.file(FILE) as Record<string, unknown>
    expect(orderedKeys(written)).toEqual(['900', 'meta', '12', '13', '14', '15', '7', '3'])
    expect(written['12']).toMatchObject({ status: 'RESTARTING' })
    expect(written['7']).toMatchObject({ status: 'INACTIVE' })
    expect(written['3']).toMatchObject({ status: 'LAUNCHING' })
  })

  it('a change that throws writes nothing and the next one runs', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    const failing = store.mutate(() => {
      throw new Error('no such instance')
    })
    const next = store.mutate((s) => markStatus(s, 7, 'c', 'QUEUED'))
    await expect(failing).rejects.toBe('no such instance')
    await next
    expect(host.callsOf('write_zorvane_json')).toHaveLength(1)
  })

  it('the write is sent with its key order intact', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    await store.mutate((s) => markStatus(s, 5, 'e', 'QUEUED'))
    const sent = host.callsOf('write_zorvane_json')[0].argsJson
    expect(sent.indexOf('"900"')).toBeLessThan(sent.indexOf('"12"'))
    expect(sent.indexOf('"7"')).toBeLessThan(sent.indexOf('"5"'))
  })

  it('read answers fresh states; a failure rejects, sets the error and keeps the last copy', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    host.setFile(FILE, '{"1":{"id":"x","status":"RUNNING"}}')
    const fresh: AppStates = await store.read()
    expect(Object.keys(fresh)).toEqual(['1'])
    host.handle('read_zorvane_json', () => {
      throw 'tmp/app_states.json: busy'
    })
    await expect(store.read()).rejects.toBe('tmp/app_states.json: busy')
    expect(store.getSnapshot()).toMatchObject({ error: 'tmp/app_states.json: busy', states: fresh })
  })

  it('reloads once 80 ms after its own change events only', async () => {
    const store = new AppStatesStore(host.bridge())
    await settle()
    const reads = () => host.callsOf('read_zorvane_json').length
    const before = reads()
    host.emit('zorvane://file-changed', { file: 'config', path: 'c', at: 1 })
    host.emit('zorvane://file-changed', { file: 'app_states', path: 'a', at: 1 })
    await vi.advanceTimersByTimeAsync(80)
    expect(reads()).toBe(before + 1)
    store.dispose()
    host.emit('zorvane://file-changed', { file: 'app_states', path: 'a', at: 2 })
    await vi.advanceTimersByTimeAsync(200)
    expect(reads()).toBe(before + 1)
  })
})

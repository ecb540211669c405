import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { UPDATE_IN_PROGRESS_FILE, type ServiceStatus } from '../host/types'
import { ServiceStatusStore } from './serviceStatusStore'

const NOW = new Date(2026, 11, 21, 8, 30, 0).getTime()
const MIN = 60_000
const settle = () => vi.advanceTimersByTimeAsync(0)

const pad = (n: number) => String(n).padStart(2, '0')
function localText(ms: number, sep: string): string {
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}${sep}${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

function status(state: string, installed = true): ServiceStatus {
  return {
    installed,
    running: state === 'running',
    state,
    startType: 'auto_start',
    statusFile: { exists: true, ageSecs: 3, stale: false },
  }
}

let host: MemoryHost
let current: ServiceStatus
let starts: boolean[]

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(NOW)
  host = new MemoryHost()
  current = status('stopped')
  starts = []
  host.handle('service_status', () => current)
  host.handle('service_start', ({ allowElevation }) => {
    starts.push(allowElevation as boolean)
    return { method: 'scm', stateBefore: current.state }
  })
})
afterEach(() => {
  vi.useRealTimers()
})

const newStore = () => new ServiceStatusStore(host.bridge(), { now: () => Date.now() })

describe('the page starts a stopped service once', () => {
  it('without elevation, and never again in this page', async () => {
    const store = newStore()
    await settle()
    expect(starts).toEqual([false])
    await vi.advanceTimersByTimeAsync(60_000)
    expect(starts).toEqual([false])
    expect(store.getSnapshot().status?.state).toBe('stopped')
  })

  it('not once it has seen the service running', async () => {
    current = status('running')
    newStore()
    await settle()
    current = status('stopped')
    await vi.advanceTimersByTimeAsync(15_000)
    expect(host.callsOf('service_status').length).toBeGreaterThan(1)
    expect(starts).toEqual([])
  })

  it('not after a hold was released, as after the leave flow stopped it', async () => {
    current = status('running')
    const store = newStore()
    const release = store.hold()
    await settle()
    current = status('stopped')
    await vi.advanceTimersByTimeAsync(15_000)
    release()
    release()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(starts).toEqual([])
  })

  it('not while held, even before the first answer', async () => {
    const store = newStore()
    const release = store.hold()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(starts).toEqual([])
    release()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(starts).toEqual([])
    expect(store.getSnapshot().status).not.toBeNull()
  })

  it.each([
    { what: 'not installed', first: status('unknown', false) },
    { what: 'start pending', first: status('start_pending') },
  ])('waits while $what, then starts when it is stopped', async ({ first }) => {
    current = first
    newStore()
    await vi.advanceTimersByTimeAsync(15_000)
    expect(starts).toEqual([])
    current = status('stopped')
    await vi.advanceTimersByTimeAsync(15_000)
    expect(starts).toEqual([false])
  })

  it.each([
    { what: 'five minutes old, with a blank', started: localText(NOW - 5 * MIN, ' '), starts: [] },
    { what: 'five minutes old, with a T', started: localText(NOW - 5 * MIN, 'T'), starts: [] },
    { what: 'eleven minutes old', started: localText(NOW - 11 * MIN, ' '), starts: [false] },
    { what: 'in the future', started: localText(NOW + 5 * MIN, ' '), starts: [false] },
    { what: 'unparsable', started: 'soon', starts: [false] },
  ])('an update file $what', async ({ started, starts: want }) => {
    host.setFile(UPDATE_IN_PROGRESS_FILE, { started_at: started, version: '4.2.16' })
    newStore()
    await settle()
    expect(starts).toEqual(want)
  })

  it('a young update file only delays the start until it has aged', async () => {
    host.setFile(UPDATE_IN_PROGRESS_FILE, { started_at: localText(NOW - 5 * MIN, ' ') })
    newStore()
    await settle()
    expect(starts).toEqual([])
    await vi.advanceTimersByTimeAsync(5 * MIN)
    expect(starts).toEqual([false])
  })

  it('a hold taken while the update file is being read wins', async () => {
    const read = host.handlerOf('read_zorvane_json')
    let answerUpdate: (() => void) | null = null
    host.handle('read_zorvane_json', (args, h) => {
      if (args.path !== UPDATE_IN_PROGRESS_FILE) return read(args, h)
      return new Promise((resolve) => {
        answerUpdate = () => resolve({})
      })
    })
    const store = newStore()
    await settle()
    expect(answerUpdate).not.toBeNull()
    const release = store.hold()
    answerUpdate!()
    await settle()
    expect(starts).toEqual([])
    release()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(starts).toEqual([])
  })

  it('an unreadable update file counts as none', async () => {
    host.handle('read_zorvane_json', ({ path }) => {
      if (path === UPDATE_IN_PROGRESS_FILE) throw 'logs/update_in_progress.json contains invalid JSON'
      return {}
    })
    newStore()
    await settle()
    expect(starts).toEqual([false])
  })
})

describe('ServiceStatusStore', () => {
  it('polls only the service every 15 s; the status file is read on its change events', async () => {
    current = status('running')
    newStore()
    await settle()
    const fileReads = () => host.callsOf('read_zorvane_json').length
    expect(host.callsOf('service_status')).toHaveLength(1)
    expect(fileReads()).toBe(1)
    await vi.advanceTimersByTimeAsync(14_999)
    expect(host.callsOf('service_status')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(host.callsOf('service_status')).toHaveLength(2)
    expect(fileReads()).toBe(1)
    host.emit('zorvane://file-changed', { file: 'service_status', path: 'p', at: 1 })
    await vi.advanceTimersByTimeAsync(80)
    expect(fileReads()).toBe(2)
  })

  it('looks again 2 s and 6 s after a start, and clears starting', async () => {
    current = status('running')
    const store = newStore()
    await settle()
    let finish!: () => void
    host.handle('service_start', () => new Promise((r) => (finish = () => r({ method: 'scm', stateBefore: 'stopped' }))))
    const started = store.start()
    expect(store.getSnapshot().starting).toBe(true)
    await settle()
    finish()
    await started
    expect(store.getSnapshot().starting).toBe(false)
    expect(host.callsOf('service_start')[0].args).toEqual({ allowElevation: true })
    const queries = () => host.callsOf('service_status').length
    const before = queries()
    await vi.advanceTimersByTimeAsync(2_000)
    expect(queries()).toBe(before + 1)
    await vi.advanceTimersByTimeAsync(4_000)
    expect(queries()).toBe(before + 2)
  })

  it('a failed start reaches the caller and still clears starting', async () => {
    current = status('running')
    const store = newStore()
    await settle()
    host.handle('service_start', () => {
      throw 'starting ZorvaneService needs administrator rights — use the start button to authorize it'
    })
    await expect(store.start(false)).rejects.toContain('needs administrator rights')
    expect(store.getSnapshot().starting).toBe(false)
  })

  it('failed reads keep the last values', async () => {
    current = status('running')
    host.setFile('tmp/service_status.json', { firebase: { connected: true } })
    const store = newStore()
    await settle()
    const good = store.getSnapshot()
    host.handle('service_status', () => {
      throw 'could not connect to the service manager: denied'
    })
    host.handle('read_zorvane_json', () => {
      throw 'busy'
    })
    await store.refresh()
    expect(store.getSnapshot()).toEqual(good)
  })

  it('once gone, cancels its timers and ignores answers', async () => {
    current = status('running')
    const store = newStore()
    await settle()
    await store.start()
    store.dispose()
    const before = host.callsOf('service_status').length
    await vi.advanceTimersByTimeAsync(60_000)
    expect(host.callsOf('service_status')).toHaveLength(before)
  })
})

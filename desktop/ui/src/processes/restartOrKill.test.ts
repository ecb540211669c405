import { describe, expect, it, vi } from 'vitest'
import type { RecordedIdentity, TerminateResult } from '../host/types'
import type { AppStates } from '../model/appStates'
import { NoLiveInstanceError, restartOrKill, terminateWithFallback, type RestartOrKillDeps, type Terminate } from './restartOrKill'

const ok = (method: TerminateResult['method'] = 'terminated'): TerminateResult => ({ method, waitedMs: 0, windowsClosed: 0, imagePath: null })
const refusal = (pid: number) => `refusing to terminate pid ${pid}: its image is /usr/bin/other`
const stale = (pid: number) => `pid ${pid} is no longer the process the service recorded — refusing to terminate`

/** A data folder of one app-states file, with the service able to write between the page's steps. */
function harness(initial: AppStates, terminate: Terminate, platform: RestartOrKillDeps['platform'] = 'linux') {
  let file: AppStates = structuredClone(initial)
  const writes: AppStates[] = []
  const deps: RestartOrKillDeps = {
    terminate,
    platform,
    readStates: async () => structuredClone(file),
    mutateStates: async (change) => {
      file = change(structuredClone(file))
      writes.push(structuredClone(file))
      return structuredClone(file)
    },
  }
  return { deps, writes, file: () => file, serviceWrites: (states: AppStates) => (file = states) }
}

describe('terminateWithFallback', () => {
  const identity: RecordedIdentity = { createTime: 12.5, exe: '/opt/show/show' }

  it('falls back to the file name after a refusal when the identity is recorded', async () => {
    const terminate = vi.fn<Terminate>().mockRejectedValueOnce(refusal(7)).mockResolvedValueOnce(ok('wm_close'))
    await expect(terminateWithFallback(terminate, 7, ['/opt/show/show', 'show'], identity)).resolves.toMatchObject({ method: 'wm_close' })
    expect(terminate.mock.calls).toEqual([
      [7, '/opt/show/show', identity, null],
      [7, 'show', identity, null],
    ])
  })

  it('never tries the bare file name without a recorded identity', async () => {
    const terminate = vi.fn<Terminate>().mockRejectedValue(refusal(7))
    await expect(terminateWithFallback(terminate, 7, ['/opt/show/show', 'show'], null)).rejects.toBe(refusal(7))
    expect(terminate).toHaveBeenCalledTimes(1)
  })

  it('passes any other failure on at once', async () => {
    const terminate = vi.fn<Terminate>().mockRejectedValue('permission denied')
    await expect(terminateWithFallback(terminate, 7, ['a', 'b'], identity)).rejects.toBe('permission denied')
    expect(terminate).toHaveBeenCalledTimes(1)
  })

  it('refuses an empty list', async () => {
    await expect(terminateWithFallback(vi.fn(), 7, [], null)).rejects.toBe('no executable to identify the process by')
  })
})

const show = { id: 'p1', name: 'show', exe_path: '/opt/show/show' }

describe('restartOrKill', () => {
  it('refuses a record without a path before asking anything', async () => {
    const terminate = vi.fn<Terminate>()
    const h = harness({ '5': { id: 'p1', status: 'RUNNING' } }, terminate)
    await expect(restartOrKill({ id: 'p1', name: 'cam', exe_path: ' ' }, 'restart', h.deps)).rejects.toBe(
      'cam has no program path, so there is no way to identify its process',
    )
    await expect(restartOrKill({ id: 'p1', exe_path: '' }, 'kill', { ...h.deps, platform: 'windows' })).rejects.toBe(
      'p1 has no exe path, so there is no way to identify its process',
    )
    expect(terminate).not.toHaveBeenCalled()
    expect(h.writes).toEqual([])
  })

  it('kills the live instance and leaves the KILLED marker', async () => {
    const terminate = vi.fn<Terminate>().mockResolvedValue(ok())
    const h = harness({ '9': { id: 'p1', status: 'STOPPED', timestamp: 50 }, '5': { id: 'p1', status: 'RUNNING', timestamp: 10, extra: 'kept' } }, terminate)
    await expect(restartOrKill(show, 'kill', h.deps)).resolves.toEqual({ pid: 5, method: 'terminated', marker: 'KILLED' })
    expect(h.file()['5']).toEqual({ id: 'p1', status: 'KILLED', timestamp: 10, extra: 'kept' })
  })

  it('walks past a reused pid to an older instance with a recorded identity', async () => {
    const terminate = vi.fn<Terminate>(async (pid) => {
      if (pid === 40) throw stale(40)
      return ok()
    })
    const h = harness(
      {
        '40': { id: 'p1', status: 'RUNNING', timestamp: 200, create_time: 1.5, exe: '/opt/show/show' },
        '12': { id: 'p1', status: 'RUNNING', timestamp: 100, create_time: 0.5, exe: '/opt/show/show' },
      },
      terminate,
    )
    await expect(restartOrKill(show, 'kill', h.deps)).resolves.toMatchObject({ pid: 12 })
    // The stale identity was tried with both executables first.
    expect(terminate.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      [40, '/opt/show/show'],
      [40, 'show'],
      [12, '/opt/show/show'],
    ])
  })

  it('reports the stale identity when the older instance has no recorded identity', async () => {
    const terminate = vi.fn<Terminate>(async () => {
      throw stale(40)
    })
    const h = harness(
      {
        '40': { id: 'p1', status: 'RUNNING', timestamp: 200, create_time: 1.5, exe: '/opt/show/show' },
        '12': { id: 'p1', status: 'RUNNING', timestamp: 100 },
      },
      terminate,
    )
    await expect(restartOrKill(show, 'kill', h.deps)).rejects.toBe(stale(40))
    expect(terminate.mock.calls.every((c) => c[0] === 40)).toBe(true)
  })

  it('restores the entry as read when a restart finds no process, and warns', async () => {
    const entry = { status: 'RUNNING', id: 'p1', timestamp: 10, exe: '/opt/show/show' }
    const h = harness({ '5': entry }, vi.fn<Terminate>().mockResolvedValue(ok('not_found')))
    const done = restartOrKill(show, 'restart', h.deps)
    await expect(done).rejects.toBeInstanceOf(NoLiveInstanceError)
    await expect(done).rejects.toThrow('no running instance of show was found')
    expect(h.writes[0]['5'].status).toBe('RESTARTING')
    expect(h.file()).toEqual({ '5': entry })
  })

  it('leaves what the service wrote during a failed restart', async () => {
    let h: ReturnType<typeof harness>
    const serviceEntry = { status: 'LAUNCHING', id: 'p1', timestamp: 99 }
    const terminate = vi.fn<Terminate>(async () => {
      h.serviceWrites({ '5': serviceEntry })
      throw 'permission denied'
    })
    h = harness({ '5': { status: 'RUNNING', id: 'p1', timestamp: 10 } }, terminate)
    await expect(restartOrKill(show, 'restart', h.deps)).rejects.toBe('permission denied')
    expect(h.file()).toEqual({ '5': serviceEntry })
  })

  it('does not terminate when the first restart marker cannot be written', async () => {
    const terminate = vi.fn<Terminate>()
    const h = harness({ '5': { status: 'RUNNING', id: 'p1' } }, terminate)
    await expect(restartOrKill(show, 'restart', { ...h.deps, mutateStates: () => Promise.reject('disk full') })).rejects.toBe('disk full')
    expect(terminate).not.toHaveBeenCalled()
  })

  it.each([
    ['windows', 'C:\\shows\\run.bat', [['cmd.exe']]],
    ['linux', '/srv/run.sh', [['/srv/run.sh']]],
  ] as const)('on %s a restart of %s expects %j', async (platform, path, expected) => {
    const terminate = vi.fn<Terminate>().mockResolvedValue(ok('wm_close'))
    const h = harness({ '5': { status: 'RUNNING', id: 'p1' } }, terminate, platform)
    await expect(restartOrKill({ id: 'p1', name: 'run', exe_path: path }, 'restart', h.deps)).resolves.toEqual({
      pid: 5,
      method: 'wm_close',
      marker: 'RESTARTING',
    })
    expect(terminate.mock.calls.map((c) => [c[1]])).toEqual(expected)
    expect(h.file()['5'].status).toBe('RESTARTING')
  })
})

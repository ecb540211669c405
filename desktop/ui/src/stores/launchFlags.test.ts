import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import { joinFlagsOf, LaunchFlagWatch, PAIR_FLAG, RESTART_PROMPT_FLAG, serverFlag, wantsQuibFlag } from './launchFlags'

const EXE = 'C:\\Program Files\\Zorvane\\zorvane-desktop.exe'
const settle = () => vi.advanceTimersByTimeAsync(0)

describe('serverFlag', () => {
  it.each([
    { argv: [EXE, '--server=dev', '--pair'], want: 'dev' },
    { argv: [EXE, '--server', 'prod'], want: 'prod' },
    { argv: [EXE, '--pair', '--server', 'staging', '--server', 'prod'], want: undefined },
    { argv: [EXE, '--server=prod', '--server=dev'], want: 'prod' },
    { argv: [EXE, '--server'], want: undefined },
    { argv: [EXE, '--server='], want: undefined },
    { argv: [EXE, '--servers=dev', '--server=dev'], want: 'dev' },
    { argv: [EXE, '--SERVER=dev'], want: undefined },
    { argv: [EXE], want: undefined },
  ])('$argv', ({ argv, want }) => {
    expect(serverFlag(argv)).toBe(want)
  })
})

describe('joinFlagsOf', () => {
  it.each([
    { argv: [EXE, '--server=dev', '--pair'], want: { server: 'dev', wantsQuib: false } },
    { argv: [EXE, '--pair', '--quib'], want: { server: undefined, wantsQuib: true } },
    { argv: [EXE, '--quib', '--server', 'dev'], want: null },
    { argv: [EXE, '--pair', '--server', 'x', '--server', 'prod'], want: { server: undefined, wantsQuib: false } },
  ])('$argv', ({ argv, want }) => {
    expect(joinFlagsOf(argv)).toEqual(want)
    expect(wantsQuibFlag(argv)).toBe(argv.includes('--quib'))
  })
})

describe('LaunchFlagWatch', () => {
  let host: MemoryHost
  beforeEach(() => {
    vi.useFakeTimers()
    host = new MemoryHost()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    { flag: PAIR_FLAG, argv: [EXE, '--pair', '--server=dev'], armed: true },
    { flag: PAIR_FLAG, argv: [EXE, '--tray'], armed: false },
    { flag: RESTART_PROMPT_FLAG, argv: [EXE, '--restart-prompt'], armed: true },
    { flag: RESTART_PROMPT_FLAG, argv: [EXE, '--restart-prompt=1'], armed: false },
  ])('launch arguments $argv arm $flag: $armed', async ({ flag, argv, armed }) => {
    host.handle('launch_args', () => argv)
    const watch = new LaunchFlagWatch(host.bridge(), flag)
    await settle()
    expect(watch.getSnapshot()).toEqual({ armed, argv: armed ? argv : [] })
  })

  it('a second start with the flag arms it with that start\'s arguments; dismiss empties it', async () => {
    host.handle('launch_args', () => [EXE])
    const watch = new LaunchFlagWatch(host.bridge(), PAIR_FLAG)
    await settle()
    host.emit('zorvane://second-instance', { argv: [EXE, '--tray'], cwd: 'C:\\' })
    expect(watch.getSnapshot().armed).toBe(false)
    host.emit('zorvane://second-instance', { argv: [EXE, '--pair', '--quib'], cwd: 'C:\\' })
    expect(watch.getSnapshot()).toEqual({ armed: true, argv: [EXE, '--pair', '--quib'] })
    watch.dismiss()
    expect(watch.getSnapshot()).toEqual({ armed: false, argv: [] })
  })

  it('a failing launch_args leaves it unarmed; once gone it ignores second starts', async () => {
    host.handle('launch_args', () => {
      throw 'no'
    })
    const watch = new LaunchFlagWatch(host.bridge(), PAIR_FLAG)
    await settle()
    expect(watch.getSnapshot().armed).toBe(false)
    watch.dispose()
    expect(host.listenerCount('zorvane://second-instance')).toBe(0)
  })
})

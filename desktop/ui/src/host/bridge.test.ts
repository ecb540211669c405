import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { HostBridge, isServiceDown } from './bridge'
import { MemoryHost } from './memoryHost'
import { platformOf } from './platform'
import { absentTransport, injectedTransport, type InjectedHost } from './transport'
import type { ServiceStatus } from './types'

const settle = () => vi.advanceTimersByTimeAsync(0)

let host: MemoryHost
let bridge: HostBridge
beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  bridge = host.bridge()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('command wrappers', () => {
  type Case = { call: (b: HostBridge) => unknown; name: string; args: string }
  it.each<Case>([
    { call: (b) => b.readZorvaneJson('config/config.json'), name: 'read_zorvane_json', args: '{"path":"config/config.json"}' },
    { call: (b) => b.writeZorvaneJson('tmp/restart.flag', {}), name: 'write_zorvane_json', args: '{"path":"tmp/restart.flag","json":{}}' },
    {
      call: (b) => b.terminatePid(42, 'show.exe', { createTime: 1.5, exe: null }),
      name: 'terminate_pid',
      args: '{"pid":42,"expectedExe":"show.exe","recorded":{"createTime":1.5,"exe":null},"gracefulTimeoutMs":null}',
    },
    { call: (b) => b.serviceStart(false), name: 'service_start', args: '{"allowElevation":false}' },
    { call: (b) => b.agentCliStart('leave'), name: 'agent_cli_start', args: '{"mode":"leave","payload":null,"server":null}' },
    { call: (b) => b.setDetailSection('howToRun', true), name: 'set_detail_section', args: '{"section":"howToRun","open":true}' },
    { call: (b) => b.setSidebarWidth(300), name: 'set_sidebar_width', args: '{"width":300}' },
    { call: (b) => b.stageIssueVideo('/v.mp4', 1000), name: 'stage_issue_video', args: '{"path":"/v.mp4","room":1000}' },
    { call: (b) => b.stageIssueScreenshot({ path: '/s.png' }), name: 'stage_issue_screenshot', args: '{"path":"/s.png"}' },
    { call: (b) => b.setQuibTool('cursor', false), name: 'set_quib_tool', args: '{"id":"cursor","on":false}' },
    { call: (b) => b.serviceRestart(), name: 'service_restart', args: '{}' },
    { call: (b) => b.dialog.open({ directory: true, title: 'pick' }), name: 'shell:dialog:open', args: '{"directory":true,"title":"pick"}' },
    { call: (b) => b.fs.readDir('/opt'), name: 'shell:fs:read_dir', args: '{"path":"/opt"}' },
    { call: (b) => b.path.join('/a', 'b'), name: 'shell:path:join', args: '{"paths":["/a","b"]}' },
    { call: (b) => b.path.resolveDirectory('download'), name: 'shell:path:resolve_directory', args: '{"directory":"download"}' },
    { call: (b) => b.window.toggleMaximize(), name: 'shell:window:toggle_maximize', args: '{}' },
    { call: (b) => b.window.startDragging(), name: 'shell:window:start_dragging', args: '{}' },
  ])('$name', async ({ call, name, args }) => {
    host.handle(name, () => null)
    await call(bridge)
    expect(host.calls.at(-1)).toMatchObject({ name, argsJson: args })
  })

  it('a refusal rejects with the host sentence', async () => {
    host.handle('open_external_url', () => {
      throw 'refusing to open a non-web link: file:///etc'
    })
    await expect(bridge.openExternalUrl('file:///etc')).rejects.toBe('refusing to open a non-web link: file:///etc')
    await expect(bridge.hostname()).rejects.toBe('Command hostname not found')
  })

  it('path_status reads any failure as unknown', async () => {
    await expect(bridge.pathStatus('C:\\x')).resolves.toBe('unknown')
    host.handle('path_status', () => 'folder-link')
    await expect(bridge.pathStatus('C:\\x')).resolves.toBe('folder-link')
  })

  it.each([
    { what: 'log_event', call: (b: HostBridge) => b.logEvent('info', 'leave: started'), name: 'log_event' },
    { what: 'agent_cli_cancel', call: (b: HostBridge) => b.agentCliCancel('join-1'), name: 'agent_cli_cancel' },
    { what: 'discard_issue_screenshots', call: (b: HostBridge) => b.discardIssueScreenshots(['x']), name: 'discard_issue_screenshots' },
  ])('$what never fails', async ({ call, name }) => {
    host.handle(name, () => {
      throw 'broken'
    })
    const onUnhandled = vi.fn()
    process.on('unhandledRejection', onUnhandled)
    expect(() => call(bridge)).not.toThrow()
    await settle()
    process.off('unhandledRejection', onUnhandled)
    expect(onUnhandled).not.toHaveBeenCalled()
    expect(host.callsOf(name)).toHaveLength(1)
  })

  it('raw bytes go as the whole body', async () => {
    host.handle('stage_issue_screenshot', ({ bytes }) => ({ id: 'x.png', size: (bytes as number[]).length, kind: 'png', preview: '' }))
    const staged = await bridge.stageIssueScreenshot(new Uint8Array([0x89, 0x50]))
    expect(staged.size).toBe(2)
  })

  it('keeps the key order of an answer keyed by digits', async () => {
    host.setFile('tmp/app_states.json', '{"9":{"id":"a"},"1":{"id":"b"}}')
    const raw = await bridge.invokeRaw('read_zorvane_json', { path: 'tmp/app_states.json' })
    expect(raw).toBe('{"9":{"id":"a"},"1":{"id":"b"}}')
  })

  it('an answer that is not JSON rejects with a sentence', async () => {
    const broken = new HostBridge({ ...absentTransport, invokeJson: async () => '{oops' })
    await expect(broken.hostname()).rejects.toMatch(/^the host's answer to hostname is not JSON: /)
  })
})

describe('subscriptions', () => {
  it('one undone before the host confirmed it is dropped when the confirmation arrives', async () => {
    host.holdListens()
    const handler = vi.fn()
    const sub = bridge.onSecondInstance(handler)
    sub()
    host.confirmListens()
    await settle()
    expect(host.listenerCount('zorvane://second-instance')).toBe(0)
    await expect(sub.ready).rejects.toBeTypeOf('string')
  })

  it('ends when its owner goes away, before or after it stood', async () => {
    const owner = new AbortController()
    host.holdListens()
    bridge.onToolsSynced(vi.fn(), { signal: owner.signal })
    host.confirmListens()
    await settle()
    expect(host.listenerCount('quib://tools-synced')).toBe(1)
    owner.abort()
    expect(host.listenerCount('quib://tools-synced')).toBe(0)
    bridge.onToolsSynced(vi.fn(), { signal: owner.signal })
    await settle()
    expect(host.listenerCount('quib://tools-synced')).toBe(0)
  })

  it('no handler call gets through after the end, even one already on its way', async () => {
    let deliver!: (payload: unknown, raw: string) => void
    const b = new HostBridge({
      ...absentTransport,
      listen: async (_e, h) => {
        deliver = h
        return () => {}
      },
    })
    const handler = vi.fn()
    const sub = b.onAppearanceResolved(handler)
    await sub.ready
    deliver('dark', '"dark"')
    sub()
    deliver('light', '"light"')
    expect(handler.mock.calls).toEqual([['dark', '"dark"']])
  })

  it('a host that refuses the subscription rejects ready with its sentence', async () => {
    const b = new HostBridge(absentTransport)
    const sub = b.onFileChanged(vi.fn())
    await expect(sub.ready).rejects.toBe('the desktop host is not available to this page')
    expect(sub.active).toBe(false)
  })

  it('onFileChangedFor passes only its own kind', async () => {
    const handler = vi.fn()
    bridge.onFileChangedFor('service_status', handler)
    await settle()
    host.emit('zorvane://file-changed', { file: 'config', path: 'a', at: 1 })
    host.emit('zorvane://file-changed', { file: 'service_status', path: 'b', at: 2 })
    expect(handler.mock.calls).toEqual([[{ file: 'service_status', path: 'b', at: 2 }]])
  })

  it('a throwing handler does not stop the others', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const other = vi.fn()
    bridge.onAppearanceResolved(() => {
      throw new Error('boom')
    })
    bridge.onAppearanceResolved(other)
    await settle()
    host.emit('appearance-resolved', 'light')
    expect(other).toHaveBeenCalledWith('light', '"light"')
    expect(error).toHaveBeenCalled()
  })

  it('window resizes reach their handler', async () => {
    const handler = vi.fn()
    bridge.window.onResized(handler)
    await settle()
    host.emit('shell://window-resized', { width: 1200, height: 800 })
    expect(handler).toHaveBeenCalledWith({ width: 1200, height: 800 }, '{"width":1200,"height":800}')
  })
})

describe('the injected host', () => {
  it('sends arguments verbatim through invokeJson and bytes through invokeRaw', async () => {
    const injected: InjectedHost = {
      invoke: vi.fn(),
      invokeRaw: vi.fn(async () => '{"ok":1}'),
      invokeJson: vi.fn(async () => '"zorvane-pc"'),
      listen: vi.fn(async () => () => {}),
      platform: 'linux',
    }
    const b = new HostBridge(injectedTransport({ __ZORVANE__: injected }))
    await expect(b.hostname()).resolves.toBe('zorvane-pc')
    expect(injected.invokeJson).toHaveBeenCalledWith('hostname', '{}')
    const body = new Uint8Array([1, 2])
    await b.stageIssueScreenshot(body)
    expect(injected.invokeRaw).toHaveBeenCalledWith('stage_issue_screenshot', body)
    expect(b.platform).toBe('linux')
  })

  it('without one every call is refused with a sentence', async () => {
    const b = new HostBridge(injectedTransport({}))
    await expect(b.launchArgs()).rejects.toBe('the desktop host is not available to this page')
  })
})

describe('platformOf', () => {
  it.each([
    { source: { host: 'linux', platform: 'Win32' }, want: 'linux' },
    { source: { host: 'windows', platform: 'Linux x86_64' }, want: 'windows' },
    { source: { host: '', platform: 'MacIntel' }, want: 'macos' },
    { source: { platform: 'Linux x86_64', userAgent: 'Mac' }, want: 'linux' },
    { source: { platform: '', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit' }, want: 'linux' },
    { source: { platform: 'Win32' }, want: 'windows' },
    { source: { host: 'beos' }, want: 'windows' },
  ])('$source', ({ source, want }) => {
    expect(platformOf(source)).toBe(want)
  })
})

describe('isServiceDown', () => {
  const base: ServiceStatus = {
    installed: true,
    running: true,
    state: 'running',
    startType: 'auto_start',
    statusFile: { exists: true, ageSecs: 1, stale: false },
  }
  it.each([
    { change: {}, down: false },
    { change: { installed: false }, down: true },
    { change: { running: false }, down: true },
    { change: { statusFile: { exists: true, ageSecs: 121, stale: true } }, down: true },
  ])('$change', ({ change, down }) => {
    expect(isServiceDown({ ...base, ...change })).toBe(down)
  })
})

import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { FakeAnswer } from './fake-host'
import { usePages } from './harness'

// The fake host is what every page scenario stands on, so its own behaviour
// is checked here through the same global the page uses, on the kit
// gallery, which makes no calls of its own.

const pages = usePages('gallery')

type Outcome = { ok: string } | { error: string }

function invokeJson(page: Page, name: string, argsJson: string): Promise<Outcome> {
  return page.evaluate(
    ([n, a]) =>
      (window as unknown as { __ZORVANE__: { invokeJson(n: string, a: string): Promise<string> } }).__ZORVANE__
        .invokeJson(n, a)
        .then(
          (ok) => ({ ok }),
          (error: unknown) => ({ error: String(error) }),
        ),
    [name, argsJson] as const,
  )
}

const STATES = '{\r\n    "900": {\r\n        "status": "running"\r\n    },\r\n    "12": [],\r\n    "note": "kept",\r\n    "5000": {}\r\n}'

describe('fake host data folder', () => {
  it('answers a document with its keys in file order, digit keys included', async () => {
    const { page } = await pages.open({ files: { 'tmp/app_states.json': STATES } })
    expect(await invokeJson(page, 'read_zorvane_json', '{"path":"tmp/app_states.json"}')).toEqual({
      ok: '{"900":{"status":"running"},"12":[],"note":"kept","5000":{}}',
    })
  })

  it('stores a write in the data folder layout and keeps the order of the sent text', async () => {
    const { page, host } = await pages.open()
    const sent = '{"path":"tmp/app_states.json","json":{"77":{"a":1},"3":{},"x":[1,"two",null,true]}}'
    const answer = await invokeJson(page, 'write_zorvane_json', sent)
    const want =
      '{\r\n    "77": {\r\n        "a": 1\r\n    },\r\n    "3": {},\r\n    "x": [\r\n        1,\r\n        "two",\r\n        null,\r\n        true\r\n    ]\r\n}'
    expect(await host.file('tmp/app_states.json')).toBe(want)
    expect(answer).toEqual({
      ok: JSON.stringify({ lock: 'acquired', waitedMs: 0, attempts: 1, bytes: Buffer.byteLength(want) }),
    })
  })

  it.each([
    { name: 'a missing file reads as an empty object', files: {}, args: '{"path":"config/config.json"}', want: { ok: '{}' } },
    { name: 'a blank file reads as an empty object', files: { 'config/config.json': ' \r\n ' }, args: '{"path":"config/config.json"}', want: { ok: '{}' } },
    {
      name: 'invalid JSON names the file',
      files: { 'config/config.json': '{"a":' },
      args: '{"path":"config/config.json"}',
      want: { error: expect.stringMatching(/^\/var\/lib\/zorvane\/config\/config\.json contains invalid JSON: /) },
    },
    { name: 'a ".." path is refused', files: {}, args: '{"path":"../etc/passwd"}', want: { error: "path must not contain '..': ../etc/passwd" } },
    { name: 'an absolute path outside is refused', files: {}, args: '{"path":"/etc/passwd"}', want: { error: 'path escapes the zorvane data directory: /etc/passwd' } },
    { name: 'a missing path argument is refused', files: {}, args: '{}', want: { error: 'command read_zorvane_json missing required key path' } },
  ])('read: $name', async ({ files, args, want }) => {
    const { page } = await pages.open({ files })
    expect(await invokeJson(page, 'read_zorvane_json', args)).toEqual(want)
  })

  it.each([
    { name: 'into a missing folder', args: '{"path":"nope/x.json","json":{}}', error: '/var/lib/zorvane/nope: directory does not exist' },
    { name: 'without json', args: '{"path":"tmp/x.json"}', error: 'command write_zorvane_json missing required key json' },
  ])('write $name fails and writes nothing', async ({ args, error }) => {
    const { page, host } = await pages.open()
    expect(await invokeJson(page, 'write_zorvane_json', args)).toEqual({ error })
    expect(await host.file('tmp/x.json')).toBeUndefined()
    expect(await host.file('nope/x.json')).toBeUndefined()
  })

  it('lets the test change files as the outside service would', async () => {
    const { page, host } = await pages.open({ files: { 'config/config.json': { processes: [] } } })
    await host.setFile('config/config.json', '{"processes":[{"id":1}]}')
    expect(await invokeJson(page, 'read_zorvane_json', '{"path":"config/config.json"}')).toEqual({
      ok: '{"processes":[{"id":1}]}',
    })
  })
})

describe('fake host file system and paths', () => {
  it.each([
    {
      platform: 'linux' as const,
      dir: '/var/lib/zorvane/config',
      file: '/var/lib/zorvane/config/config.json',
      other: '/opt/tools/run.sh',
    },
    {
      platform: 'windows' as const,
      dir: 'c:\\programdata\\zorvane\\CONFIG',
      file: 'C:\\ProgramData\\Zorvane\\config\\config.json',
      other: 'D:\\tools\\run.exe',
    },
  ])('answers exists, stat and read_dir on $platform', async ({ platform, dir, file, other }) => {
    const { page } = await pages.open({ platform, files: { 'config/config.json': '{}', [other]: 'x' } })
    const call = async (name: string, args: unknown) => invokeJson(page, name, JSON.stringify(args))
    expect(await call('shell:fs:exists', { path: file })).toEqual({ ok: 'true' })
    expect(await call('shell:fs:exists', { path: other })).toEqual({ ok: 'true' })
    expect(await call('shell:fs:exists', { path: file + '.bak' })).toEqual({ ok: 'false' })
    const stat = await call('shell:fs:stat', { path: file })
    expect(JSON.parse((stat as { ok: string }).ok)).toMatchObject({ isFile: true, isDirectory: false, size: 2 })
    const listing = await call('shell:fs:read_dir', { path: dir })
    expect(JSON.parse((listing as { ok: string }).ok)).toEqual([
      { name: 'config.json', isFile: true, isDirectory: false, isSymlink: false },
    ])
    expect(await call('shell:fs:stat', { path: file + '.bak' })).toEqual({
      error: `${file}.bak: No such file or directory (os error 2)`,
    })
  })

  it.each([
    { platform: 'linux' as const, name: 'shell:path:join', args: { paths: ['/a', 'b', 'c.txt'] }, want: '/a/b/c.txt' },
    { platform: 'windows' as const, name: 'shell:path:join', args: { paths: ['C:\\a', 'b'] }, want: 'C:\\a\\b' },
    { platform: 'linux' as const, name: 'shell:path:basename', args: { path: '/x/y/tool.sh' }, want: 'tool.sh' },
    { platform: 'windows' as const, name: 'shell:path:dirname', args: { path: 'C:\\x\\y\\tool.exe' }, want: 'C:\\x\\y' },
    { platform: 'linux' as const, name: 'shell:path:extname', args: { path: '/x/tool.tar.gz' }, want: 'gz' },
    { platform: 'windows' as const, name: 'shell:path:is_absolute', args: { path: 'C:\\x' }, want: true },
    { platform: 'linux' as const, name: 'shell:path:is_absolute', args: { path: 'x/y' }, want: false },
    { platform: 'linux' as const, name: 'shell:path:normalize', args: { path: '/a/./b/../c' }, want: '/a/c' },
    { platform: 'linux' as const, name: 'shell:path:resolve_directory', args: { directory: 'download' }, want: '/home/tester/Downloads' },
    { platform: 'windows' as const, name: 'shell:app:version', args: {}, want: '4.2.16' },
  ])('$platform $name', async ({ platform, name, args, want }) => {
    const { page } = await pages.open({ platform })
    expect(await invokeJson(page, name, JSON.stringify(args))).toEqual({ ok: JSON.stringify(want) })
  })
})

describe('fake host calls and answers', () => {
  it.each<{ name: string; answers: FakeAnswer[]; want: Outcome[] }>([
    { name: 'a value', answers: [{ value: { running: true } }], want: [{ ok: '{"running":true}' }, { ok: '{"running":true}' }] },
    { name: 'exact text', answers: [{ raw: '{"2":1,"1":2}' }], want: [{ ok: '{"2":1,"1":2}' }] },
    { name: 'an error sentence', answers: [{ error: 'could not start the service' }], want: [{ error: 'could not start the service' }] },
    {
      name: 'a sequence whose last entry repeats',
      answers: [{ value: 1 }, { error: 'later failure' }],
      want: [{ ok: '1' }, { error: 'later failure' }, { error: 'later failure' }],
    },
  ])('answers a scripted command with $name', async ({ answers, want }) => {
    const { page } = await pages.open({ answers: { service_status: answers } })
    const got: Outcome[] = []
    for (let i = 0; i < want.length; i++) got.push(await invokeJson(page, 'service_status', '{}'))
    expect(got).toEqual(want)
  })

  it.each([
    { platform: 'linux' as const, name: 'nonsense', error: 'Command nonsense not found' },
    { platform: 'linux' as const, name: 'hostname', error: 'no answer scripted for command hostname' },
    { platform: 'linux' as const, name: 'service_restart', error: 'no answer scripted for command service_restart' },
    { platform: 'windows' as const, name: 'service_restart', error: 'Command service_restart not found' },
    { platform: 'linux' as const, name: 'shell:window:set_size', error: 'Command shell:window:set_size not allowed by ACL' },
    { platform: 'linux' as const, name: 'shell:fs:write_file', error: 'Command shell:fs:write_file not allowed by ACL' },
  ])('$platform refuses $name', async ({ platform, name, error }) => {
    const { page } = await pages.open({ platform })
    expect(await invokeJson(page, name, '{}')).toEqual({ error })
  })

  it('records every call in order, with the argument text as sent and raw bodies as bytes', async () => {
    const { page, host } = await pages.open({ answers: { stage_issue_screenshot: { value: { id: 's1' } } } })
    await page.evaluate(async () => {
      const z = (window as unknown as { __ZORVANE__: { invoke(n: string, a?: unknown): Promise<unknown>; invokeJson(n: string, a: string): Promise<string> } }).__ZORVANE__
      await z.invokeJson('read_zorvane_json', '{"path":"tmp/app_states.json"}')
      await z.invoke('stage_issue_screenshot', new Uint8Array([137, 80, 78, 71]))
      await z.invoke('launch_args')
    })
    expect(await host.calls()).toEqual([
      { name: 'read_zorvane_json', argsJson: '{"path":"tmp/app_states.json"}', args: { path: 'tmp/app_states.json' }, body: null },
      { name: 'stage_issue_screenshot', argsJson: null, args: null, body: [137, 80, 78, 71] },
      { name: 'launch_args', argsJson: '{}', args: {}, body: null },
    ])
  })

  it('hands out dialog answers in order, then cancels', async () => {
    const { page, host } = await pages.open({ dialogAnswers: ['/opt/a'] })
    await host.queueDialog(['/opt/b', '/opt/c'])
    const got = []
    for (let i = 0; i < 3; i++) got.push(await invokeJson(page, 'shell:dialog:open', '{"multiple":true}'))
    expect(got).toEqual([{ ok: '"/opt/a"' }, { ok: '["/opt/b","/opt/c"]' }, { ok: 'null' }])
  })
})

describe('fake host events', () => {
  it('delivers emitted events with their raw text until the listener is undone', async () => {
    const { page, host } = await pages.open()
    await page.evaluate(async () => {
      const w = window as unknown as {
        __ZORVANE__: { listen(e: string, h: (p: unknown, r: string) => void): Promise<() => void> }
        seen: unknown[]
        stop: () => void
      }
      w.seen = []
      w.stop = await w.__ZORVANE__.listen('zorvane://file-changed', (p, r) => w.seen.push([p, r]))
    })
    expect(await host.listenerCount('zorvane://file-changed')).toBe(1)
    expect(await host.emitRaw('zorvane://file-changed', '{"path":"tmp/app_states.json"}')).toBe(1)
    await page.evaluate(() => (window as unknown as { stop: () => void }).stop())
    expect(await host.emit('zorvane://file-changed', { path: 'x' })).toBe(0)
    expect(await host.listenerCount('zorvane://file-changed')).toBe(0)
    expect(await page.evaluate(() => (window as unknown as { seen: unknown[] }).seen)).toEqual([
      [{ path: 'tmp/app_states.json' }, '{"path":"tmp/app_states.json"}'],
    ])
  })

  it('turns a file drop into enter, over and drop events', async () => {
    const { page, host } = await pages.open()
    await page.evaluate(async () => {
      const w = window as unknown as {
        __ZORVANE__: { listen(e: string, h: (p: unknown) => void): Promise<() => void> }
        drops: unknown[]
      }
      w.drops = []
      for (const e of ['shell://drag-enter', 'shell://drag-over', 'shell://drag-drop', 'shell://drag-leave']) {
        await w.__ZORVANE__.listen(e, (p) => w.drops.push([e, p]))
      }
    })
    await host.drop(['/home/tester/tool'], { x: 5, y: 6 })
    await host.dragAway(['/home/tester/other'])
    expect(await page.evaluate(() => (window as unknown as { drops: unknown[] }).drops)).toEqual([
      ['shell://drag-enter', { paths: ['/home/tester/tool'], position: { x: 5, y: 6 } }],
      ['shell://drag-over', { position: { x: 5, y: 6 } }],
      ['shell://drag-drop', { paths: ['/home/tester/tool'], position: { x: 5, y: 6 } }],
      ['shell://drag-enter', { paths: ['/home/tester/other'], position: { x: 200, y: 200 } }],
      ['shell://drag-over', { position: { x: 200, y: 200 } }],
      ['shell://drag-leave', null],
    ])
  })

  it('cannot be replaced or changed by the page', async () => {
    const { page } = await pages.open({ platform: 'windows' })
    const after = await page.evaluate(() => {
      const w = window as unknown as { __ZORVANE__: { platform: string } }
      try {
        ;(w as { __ZORVANE__: unknown }).__ZORVANE__ = { platform: 'linux' }
      } catch {
        // refused in strict code; ignored otherwise
      }
      try {
        w.__ZORVANE__.platform = 'linux'
      } catch {
        // frozen
      }
      return w.__ZORVANE__.platform
    })
    expect(after).toBe('windows')
  })
})

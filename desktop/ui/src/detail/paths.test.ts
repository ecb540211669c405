import { describe, expect, it } from 'vitest'
import type { PathKind } from '../host/types'
import { PathWarnings } from './pathWarnings'
import {
  checkPath,
  joinPathAndArgs,
  middleEllipsis,
  nearestExistingFolder,
  networkProblem,
  parentFolder,
  splitPathAndArgs,
  type Probe,
} from './paths'

/** A probe over a small table of paths; anything else is missing. */
const probeOf =
  (kinds: Record<string, PathKind>): Probe =>
  async (path) =>
    kinds[path] ?? 'missing'

describe('splitPathAndArgs', () => {
  it.each([
    ['C:\\Shows\\Main Show.toe --window', 'C:\\Shows\\Main Show.toe', '--window'],
    ['C:\\Shows\\Main Show.toe', 'C:\\Shows\\Main Show.toe', ''],
    ['"C:\\My App\\a.py"  -u x', 'C:\\My App\\a.py', '-u x'],
    ['C:\\a.toe extra args', 'C:\\a.toe', 'extra args'],
    ['C:\\a.b\\run /fast', 'C:\\a.b\\run', '/fast'],
    ['--config=C:\\x.json', '--config=C:\\x.json', ''],
    ['C:\\v1.2\\tool.exe --mode=fast -q', 'C:\\v1.2\\tool.exe', '--mode=fast -q'],
  ])('%s', (text, path, rest) => {
    expect(splitPathAndArgs(text, 'windows')).toEqual({ path, rest })
  })

  it('a slash switch is a switch on Windows only', () => {
    expect(splitPathAndArgs('/opt/a/run /b', 'linux')).toEqual({ path: '/opt/a/run /b', rest: '' })
  })
})

describe('path pieces', () => {
  it.each([
    ['C:\\a\\b', 'C:\\a'],
    ['C:\\a\\b\\', 'C:\\a'],
    ['C:\\a', 'C:\\'],
    ['C:\\', null],
    ['/usr', '/'],
    ['/', null],
    ['name', null],
    ['\\\\srv\\share\\x', '\\\\srv\\share'],
  ])('parentFolder(%s)', (path, want) => {
    expect(parentFolder(path)).toBe(want)
  })

  it('joinPathAndArgs quotes a path with a blank only when arguments follow', () => {
    expect(joinPathAndArgs('C:\\My Shows\\a.toe', '--window')).toBe('"C:\\My Shows\\a.toe" --window')
    expect(joinPathAndArgs('C:\\My Shows\\a.toe', '')).toBe('C:\\My Shows\\a.toe')
    expect(joinPathAndArgs('C:\\a.toe', '-x')).toBe('C:\\a.toe -x')
  })

  it('nearestExistingFolder walks up and stops at an unknown answer', async () => {
    expect(await nearestExistingFolder('C:\\a\\b\\c.exe', probeOf({ 'C:\\a': 'folder' }))).toBe('C:\\a')
    expect(await nearestExistingFolder('C:\\a\\b\\c.exe', probeOf({ 'C:\\a\\b': 'unknown', 'C:\\a': 'folder' }))).toBeNull()
    expect(await nearestExistingFolder('C:\\a\\b', probeOf({}))).toBeNull()
  })

  it.each([
    ['\\\\server\\share', 'exe_path', 'network'],
    ['//server/share/x', 'cwd', 'network'],
    ['\\/server/share', 'exe_path', 'network'],
    ['\\/server/share', 'cwd', null],
    ['\\\\?\\C:\\x', 'exe_path', 'refused'],
    ['\\\\.\\pipe', 'exe_path', 'refused'],
    ['\\\\server', 'exe_path', 'refused'],
    ['C:\\x', 'exe_path', null],
  ] as const)('networkProblem(%s, %s)', (value, field, want) => {
    expect(networkProblem(value, field, 'windows')).toBe(want)
    expect(networkProblem(value, field, 'linux')).toBeNull()
  })
})

describe('checkPath', () => {
  const disk = probeOf({
    'C:\\Apps': 'folder',
    'C:\\Apps\\show.exe': 'file',
    'C:\\Shows': 'folder',
    'C:\\Shows\\Main Show.toe': 'file',
    'C:\\Link.exe': 'file-link',
    'C:\\slow.exe': 'unknown',
    'C:\\': 'folder',
  })

  it.each([
    ['exe_path', 'C:\\Apps', { problem: 'folder', folder: 'C:\\Apps' }],
    ['exe_path', ' C:\\Apps\\show.exe ', null],
    ['exe_path', 'C:\\Apps\\gone\\x.exe', { problem: 'missing', folder: 'C:\\Apps' }],
    ['exe_path', 'show.exe', { problem: 'missing', folder: null }],
    ['exe_path', 'C:\\Link.exe', { problem: 'link', folder: 'C:\\' }],
    ['exe_path', 'C:\\slow.exe', null],
    ['exe_path', '\\\\srv\\share\\a.exe', { problem: 'network', folder: null }],
    ['cwd', 'C:\\Apps\\show.exe', { problem: 'file', folder: 'C:\\Apps' }],
    ['cwd', 'relative', null],
    ['cwd', '', null],
    ['file_path', 'C:\\Shows\\Main Show.toe --window', null],
    ['file_path', 'C:\\Shows\\Gone Show.toe --window', { problem: 'missing', path: 'C:\\Shows\\Gone Show.toe', rest: '--window', folder: 'C:\\Shows' }],
    ['file_path', '%APPDATA%\\x.toe', null],
    ['file_path', 'C:\\$x\\y.toe', null],
    ['file_path', '--fullscreen', null],
    ['file_path', 'C:\\Apps --flag', null],
    ['file_path', 'C:\\Shows\\Main Show.toe extra words', null],
  ] as const)('%s %s', async (field, value, want) => {
    const got = await checkPath(field, value, disk, 'windows')
    if (want === null) expect(got).toBeNull()
    else expect(got).toMatchObject(want)
  })

  it('a folder named .app is an app on macOS', async () => {
    expect(await checkPath('exe_path', '/Applications/Show.app', probeOf({ '/Applications/Show.app': 'folder' }), 'macos')).toBeNull()
  })
})

describe('PathWarnings', () => {
  it('only the newest check of a field counts, and a clean value clears the old warning', async () => {
    const answers: ((k: PathKind) => void)[] = []
    const warnings = new PathWarnings(
      () => new Promise<PathKind>((resolve) => answers.push(resolve)),
      () => 'windows',
    )
    const first = warnings.check('p1', [['exe_path', 'C:\\one']])
    const second = warnings.check('p1', [['exe_path', 'C:\\two']])
    answers[1]('folder')
    answers[0]('folder')
    await Promise.all([first, second])
    expect(warnings.getSnapshot().map((w) => w.path)).toEqual(['C:\\two'])
    const third = warnings.check('p1', [['exe_path', 'C:\\three']])
    expect(warnings.getSnapshot()).toEqual([])
    answers[2]('file')
    await third
    expect(warnings.getSnapshot()).toEqual([])
  })
})

describe('middleEllipsis', () => {
  const under = (n: number) => (s: string) => s.length <= n
  it.each([
    ['C:\\Users\\show\\projects\\big\\main.toe', 40, 'C:\\Users\\show\\projects\\big\\main.toe'],
    ['C:\\Users\\show\\projects\\big\\main.toe', 20, 'C:\\…\\big\\main.toe'],
    ['\\\\srv\\share\\deep\\folder\\x.exe', 22, '\\\\srv\\share\\…\\x.exe'],
    ['C:\\a\\averyveryverylongname.exe', 16, '…erylongname.exe'],
    ['abcdef', 1, '…'],
  ])('%s in %i', (text, n, want) => {
    const got = middleEllipsis(text, under(n))
    expect(got).toBe(want)
    expect(got.length).toBeLessThanOrEqual(Math.max(n, 1))
  })
})

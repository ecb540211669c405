import { describe, expect, it, vi } from 'vitest'
import {
  appendCards,
  classifyDrop,
  DEFAULT_DETECTOR_SETTINGS,
  dropBlockedReason,
  dropRecord,
  importDefaults,
  naturalCompare,
  parentOf,
  POWERSHELL_SPACE_WARNING,
  pythonCandidates,
  ToolDetectors,
  type DetectorSettings,
  type DropCard,
  type FileProbe,
} from './classify'

/** A Windows disk of the given files and folders (parents implied), compared without case. */
function disk(files: string[], folders: string[] = []): FileProbe & { listed: string[] } {
  const key = (p: string) => p.replace(/\\+$/, '').toLowerCase()
  const fileSet = new Set(files.map(key))
  const folderSet = new Set(folders.map(key))
  for (const p of [...files, ...folders]) {
    for (let at = p.lastIndexOf('\\'); at > 2; at = p.lastIndexOf('\\', at - 1)) folderSet.add(key(p.slice(0, at)))
  }
  const listed: string[] = []
  return {
    listed,
    exists: async (p) => fileSet.has(key(p)) || folderSet.has(key(p)),
    isDir: async (p) => folderSet.has(key(p)),
    listDir: async (p) => {
      listed.push(p)
      if (!folderSet.has(key(p))) throw new Error(`${p}: No such file or directory`)
      const names = new Map<string, string>()
      for (const q of [...files, ...folders]) {
        let rest = q
        while (rest.length > p.length && key(rest).startsWith(key(p) + '\\')) {
          const at = rest.lastIndexOf('\\')
          if (key(rest.slice(0, at)) === key(p)) names.set(rest.slice(at + 1).toLowerCase(), rest.slice(at + 1))
          rest = rest.slice(0, at)
        }
      }
      return [...names.values()]
    },
  }
}

const windows: DetectorSettings = { ...DEFAULT_DETECTOR_SETTINGS, os: 'windows' }
const TD = 'C:\\Program Files\\Derivative'

async function one(path: string, probe: FileProbe, settings = windows) {
  const [result] = await classifyDrop([path], probe, settings)
  return result
}

describe('classifyDrop', () => {
  it('a .toe takes the newest TouchDesigner and its own folder', async () => {
    const probe = disk([
      'C:\\Shows\\Main Show.toe',
      `${TD}\\TouchDesigner.2023.11760\\bin\\TouchDesigner.exe`,
      `${TD}\\TouchDesigner.2022.35320\\bin\\TouchDesigner.exe`,
    ])
    expect(await one('C:\\Shows\\Main Show.toe', probe)).toEqual({
      kind: 'touchdesigner',
      path: 'C:\\Shows\\Main Show.toe',
      entry: {
        name: 'main show',
        exe_path: `${TD}\\TouchDesigner.2023.11760\\bin\\TouchDesigner.exe`,
        file_path: 'C:\\Shows\\Main Show.toe',
        cwd: 'C:\\Shows',
        priority: 'Normal',
        visibility: 'Normal',
        time_delay: '0',
        time_to_init: '10',
        relaunch_attempts: '5',
        launch_mode: 'off',
        autolaunch: false,
        schedules: null,
      },
      needsInput: [],
      warnings: [],
    })
  })

  it('a .toe without TouchDesigner asks for the program and is blocked', async () => {
    const result = (await one('C:\\Shows\\a.toe', disk(['C:\\Shows\\a.toe']))) as DropCard
    expect(result).toMatchObject({ kind: 'touchdesigner', needsInput: ['exe_path'], entry: { exe_path: '' } })
    expect(dropBlockedReason(result, [], 'windows')).toBe(
      'touchdesigner was not found on this machine — point this at TouchDesigner.exe',
    )
  })

  it.each([
    // The folder's own name wins over the first build in order.
    [['C:\\Game\\Game.exe', 'C:\\Game\\Other.exe'], ['C:\\Game\\Other_Data', 'C:\\Game\\Game_Data'], 'C:\\Game\\Game.exe', 'game'],
    [['C:\\Game\\Other.exe', 'C:\\Game\\Zed.exe'], ['C:\\Game\\Zed_Data', 'C:\\Game\\Other_Data'], 'C:\\Game\\Other.exe', 'other'],
    // A _Data folder without its exe is no build.
    [['C:\\Game\\Other.exe', 'C:\\Game\\Solo_Data\\x'], ['C:\\Game\\Other_Data'], 'C:\\Game\\Other.exe', 'other'],
  ])('the Unity folder preference %#', async (files, folders, exe, name) => {
    expect(await one('C:\\Game\\', disk(files, folders))).toMatchObject({
      kind: 'unity',
      entry: { name, exe_path: exe, cwd: 'C:\\Game' },
    })
  })

  it.each([
    ['C:\\Game\\Game.exe', ['C:\\Game\\Game_Data'], 'unity'],
    ['C:\\Game\\Game.exe', [], 'executable'],
    ['C:\\Tools\\go.bat', [], 'script'],
    ['C:\\Tools\\GO.CMD', [], 'script'],
  ])('%s with %j is %s', async (path, folders, kind) => {
    expect(await one(path, disk([path], folders))).toMatchObject({ kind, entry: { exe_path: path, file_path: '', cwd: parentOf(path) } })
  })

  it('a file at the root of a drive runs in that root', async () => {
    const probe = disk(['C:\\run.ps1', DEFAULT_DETECTOR_SETTINGS.powershellCandidates[0], DEFAULT_DETECTOR_SETTINGS.powershellCandidates[1]])
    expect(await one('C:\\run.ps1', probe)).toMatchObject({
      kind: 'script',
      entry: { exe_path: DEFAULT_DETECTOR_SETTINGS.powershellCandidates[0], cwd: 'C:\\' },
      warnings: [],
    })
    const spaced = disk(['C:\\My Scripts\\run.ps1', DEFAULT_DETECTOR_SETTINGS.powershellCandidates[1]])
    expect(await one('C:\\My Scripts\\run.ps1', spaced)).toMatchObject({
      entry: { exe_path: DEFAULT_DETECTOR_SETTINGS.powershellCandidates[1] },
      warnings: [POWERSHELL_SPACE_WARNING],
    })
  })

  it('a .py finds the launcher before any installed Python', async () => {
    const probe = disk(['C:\\s\\a.py', 'C:\\Windows\\py.exe', 'C:\\Program Files\\Python312\\python.exe'])
    expect(await one('C:\\s\\a.py', probe)).toMatchObject({ entry: { exe_path: 'C:\\Windows\\py.exe' } })
    const noLauncher = disk(['C:\\s\\a.py', 'C:\\Program Files\\Python39\\python.exe', 'C:\\Program Files\\Python312\\python.exe'])
    expect(await one('C:\\s\\a.py', noLauncher)).toMatchObject({ entry: { exe_path: 'C:\\Program Files\\Python312\\python.exe' } })
  })

  it.each([
    ['C:\\gone.exe', [], [], 'this path no longer exists'],
    ['C:\\d\\notes.txt', ['C:\\d\\notes.txt'], [], 'zorvane does not know how to launch a .txt file'],
    ['C:\\d\\README', ['C:\\d\\README'], [], 'zorvane does not know how to launch a file with no extension'],
    ['C:\\d\\.profile', ['C:\\d\\.profile'], [], 'zorvane does not know how to launch a file with no extension'],
    ['C:\\d\\empty', [], ['C:\\d\\empty'], 'this folder is not a unity build (no <name>.exe beside a <name>_Data folder)'],
  ])('%s is refused', async (path, files, folders, reason) => {
    expect(await one(path, disk(files, folders))).toEqual({ kind: 'unsupported', path, reason })
  })

  it('folders are refused in the words of each platform; the Windows tools answer nothing elsewhere', async () => {
    const probe = disk(['C:\\s\\a.py', 'C:\\Windows\\py.exe'], ['C:\\d'])
    expect(await one('C:\\d', probe, { ...windows, os: 'linux' })).toMatchObject({ reason: 'zorvane does not know how to launch a folder' })
    expect(await one('C:\\d', probe, { ...windows, os: 'macos' })).toMatchObject({ reason: 'this folder is not an app — drop the .app itself' })
    expect(await one('C:\\s\\a.py', probe, { ...windows, os: 'linux' })).toMatchObject({ needsInput: ['exe_path'], entry: { exe_path: '' } })
  })

  it('a failing read rejects that path only; each finder runs once per drop', async () => {
    const probe = disk(['C:\\a.toe', 'C:\\b.toe', 'C:\\ok.bat'])
    const listDir = vi.spyOn(probe, 'listDir')
    const isDir = vi.spyOn(probe, 'isDir')
    isDir.mockImplementation(async (p) => {
      if (p === TD) throw new Error('access denied')
      return false
    })
    const results = await classifyDrop(['C:\\a.toe', 'C:\\b.toe', 'C:\\ok.bat'], probe, windows)
    expect(results.map((r) => r.kind)).toEqual(['unsupported', 'unsupported', 'script'])
    expect(results[0]).toMatchObject({ reason: 'could not read this path (access denied)' })
    expect(isDir.mock.calls.filter(([p]) => p === TD)).toHaveLength(1)
    expect(listDir).not.toHaveBeenCalled()
  })
})

describe('naturalCompare', () => {
  it.each([
    ['Python39', 'Python312', -1],
    ['TouchDesigner', 'TouchDesigner.2023.11760', -1],
    ['TouchDesigner.2022.35320', 'TouchDesigner.2023.11760', -1],
    ['abc', 'ABC', 0],
    ['a10', 'a9', 1],
    ['b', 'a1', 1],
  ])('%s vs %s', (a, b, want) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(want)
  })
})

it('python candidates list per-user installs newest first', async () => {
  const local = 'C:\\Users\\me\\AppData\\Local'
  const probe = disk([], [`${local}\\Programs\\Python\\Python39`, `${local}\\Programs\\Python\\Python312`, `${local}\\Programs\\Python\\Launcher`, `${local}\\Programs\\Python\\other`])
  expect(await pythonCandidates(probe, local)).toEqual([
    'C:\\Windows\\py.exe',
    `${local}\\Programs\\Python\\Launcher\\py.exe`,
    `${local}\\Programs\\Python\\Python312\\python.exe`,
    `${local}\\Programs\\Python\\Python39\\python.exe`,
  ])
  const detectors = new ToolDetectors(disk([`${local}\\Programs\\Python\\Python39\\python.exe`]), {
    ...windows,
    pythonCandidates: await pythonCandidates(probe, local),
  })
  expect(await detectors.find('python')).toBe(`${local}\\Programs\\Python\\Python39\\python.exe`)
})

describe('the queue and its head', () => {
  const cardOf = (path: string, name = 'show', exe = 'C:\\a.exe'): DropCard => ({
    kind: 'executable',
    path,
    entry: { name, exe_path: exe, file_path: '', cwd: 'C:\\', ...importDefaults() },
    needsInput: [],
    warnings: [],
  })

  it('keeps one card per normalised path, among the new ones too', () => {
    const q = appendCards([cardOf('C:\\A\\x.exe')], [cardOf('c:/a/X.EXE/'), cardOf('C:\\b.exe'), cardOf('c:\\B.exe')])
    expect(q.map((c) => c.path)).toEqual(['C:\\A\\x.exe', 'C:\\b.exe'])
  })

  it.each([
    [cardOf('p', '   '), [], 'a name is required'],
    [cardOf('p', 'x', ' '), [], 'no program was found to run this — point this at the executable'],
    [cardOf('p', ' Show '), ['other', ' SHOW'], 'a process named Show already exists on this machine'],
    [cardOf('p', 'show 2'), ['show'], null],
  ])('blocked reason %#', (c, names, want) => {
    expect(dropBlockedReason(c, names, 'windows')).toBe(want)
  })

  it('the record keeps the file key order with trimmed name and program', () => {
    const r = dropRecord(cardOf('p', ' show ', ' C:\\a.exe '), 'id-1')
    expect(Object.keys(r)).toEqual([
      'id', 'name', 'exe_path', 'file_path', 'cwd', 'priority', 'visibility', 'time_delay', 'time_to_init',
      'relaunch_attempts', 'launch_mode', 'autolaunch', 'schedules',
    ])
    expect(r).toMatchObject({ id: 'id-1', name: 'show', exe_path: 'C:\\a.exe', launch_mode: 'off', autolaunch: false })
  })
})

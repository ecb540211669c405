import { describe, expect, it } from 'vitest'
import { classifyDrop, DEFAULT_DETECTOR_SETTINGS, type DetectorSettings, type FileProbe } from './classify'
import { DESKTOP_NOT_APPLICATION, DESKTOP_NOT_SIMPLE, DESKTOP_TOO_LONG, parseDesktopEntry, shebangOf } from './linuxDrop'

interface Entry {
  mode?: number
  text?: string
  /** A link: the path it leads to. */
  to?: string
  /** Not a regular file (a pipe, a device). */
  special?: boolean
  folder?: boolean
  /** The host read only the head of a longer file. */
  truncated?: boolean
}

const ELF = '\x7fELF\x02\x01\x01'
const bytes = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0))

/** A Linux disk of the given entries, with the system's usual programs. */
function linuxDisk(entries: Record<string, Entry>): FileProbe {
  const all: Record<string, Entry> = {
    '/usr/bin/dash': { mode: 0o755, text: ELF },
    '/bin/sh': { to: '/usr/bin/dash' },
    '/usr/bin/bash': { mode: 0o755, text: ELF },
    '/bin/bash': { to: '/usr/bin/bash' },
    '/usr/bin/python3.11': { mode: 0o755, text: ELF },
    '/usr/bin/python3': { to: '/usr/bin/python3.11' },
    '/usr/bin/env': { mode: 0o755, text: ELF },
    '/usr/bin/xeyes': { mode: 0o755, text: ELF },
    ...entries,
  }
  const resolve = (p: string): string => (all[p]?.to ? resolve(all[p].to as string) : p)
  return {
    exists: async (p) => p in all,
    isDir: async (p) => all[resolve(p)]?.folder === true,
    listDir: async () => [],
    facts: async (p) => {
      const real = resolve(p)
      const e = all[real]
      if (!e) throw `could not read ${p}: No such file or directory`
      if (e.special || e.folder) throw `${p} is not a regular file`
      return { real, mode: e.mode ?? 0o644, head: e.text === undefined ? null : bytes(e.text), truncated: e.truncated === true }
    },
  }
}

const linux: DetectorSettings = { ...DEFAULT_DETECTOR_SETTINGS, os: 'linux' }

async function one(path: string, entries: Record<string, Entry>) {
  const [result] = await classifyDrop([path], linuxDisk(entries), linux)
  return result
}

interface Taken {
  what: string
  path: string
  entries: Record<string, Entry>
  want: { kind: string; name: string; exe_path: string; file_path: string; cwd: string }
}

interface Refused {
  what: string
  path: string
  entries: Record<string, Entry>
  reason: string
}

describe('classifyDrop on Linux', () => {
  it.each<Taken>([
    {
      what: 'a program with an execute bit',
      path: '/usr/bin/xeyes',
      entries: {},
      want: { kind: 'executable', name: 'xeyes', exe_path: '/usr/bin/xeyes', file_path: '', cwd: '/usr/bin' },
    },
    {
      what: 'an AppImage reached through a link, as its real file',
      path: '/home/ann/Desktop/Tool.AppImage',
      entries: { '/home/ann/Desktop/Tool.AppImage': { to: '/opt/tool/Tool.AppImage' }, '/opt/tool/Tool.AppImage': { mode: 0o755, text: ELF } },
      want: { kind: 'executable', name: 'tool', exe_path: '/opt/tool/Tool.AppImage', file_path: '', cwd: '/home/ann/Desktop' },
    },
    {
      what: 'a script that may not run, by the interpreter of its #! line',
      path: '/srv/show/launch.sh',
      entries: { '/srv/show/launch.sh': { text: '#!/bin/sh\necho start\n' } },
      want: { kind: 'script', name: 'launch', exe_path: '/usr/bin/dash', file_path: '/srv/show/launch.sh', cwd: '/srv/show' },
    },
    {
      what: 'an executable script, directly',
      path: '/srv/show/launch.sh',
      entries: { '/srv/show/launch.sh': { mode: 0o755, text: '#!/bin/sh\necho start\n' } },
      want: { kind: 'script', name: 'launch', exe_path: '/srv/show/launch.sh', file_path: '', cwd: '/srv/show' },
    },
    {
      what: 'an env line, by the program it names on the PATH',
      path: '/srv/show/Wall Loop.py',
      entries: { '/srv/show/Wall Loop.py': { text: '#!/usr/bin/env python3\r\nprint(1)\n' } },
      want: { kind: 'script', name: 'wall loop', exe_path: '/usr/bin/python3.11', file_path: '/srv/show/Wall Loop.py', cwd: '/srv/show' },
    },
    {
      what: 'an interpreter with its argument',
      path: '/srv/show/run',
      entries: { '/srv/show/run': { text: '#! /bin/bash -e\nexit 0\n' } },
      want: { kind: 'script', name: 'run', exe_path: '/usr/bin/bash', file_path: '-e /srv/show/run', cwd: '/srv/show' },
    },
    {
      what: 'a .sh without a #! line, by sh',
      path: '/srv/show/go.sh',
      entries: { '/srv/show/go.sh': { text: 'echo go\n' } },
      want: { kind: 'script', name: 'go', exe_path: '/usr/bin/dash', file_path: '/srv/show/go.sh', cwd: '/srv/show' },
    },
    {
      what: 'an executable .sh without a #! line, by sh all the same',
      path: '/srv/show/go.sh',
      entries: { '/srv/show/go.sh': { mode: 0o755, text: 'echo go\n' } },
      want: { kind: 'script', name: 'go', exe_path: '/usr/bin/dash', file_path: '/srv/show/go.sh', cwd: '/srv/show' },
    },
    {
      what: 'a #! line whose interpreter is missing, asking for the program',
      path: '/srv/show/old.pl',
      entries: { '/srv/show/old.pl': { text: '#!/usr/bin/perl\n' } },
      want: { kind: 'script', name: 'old', exe_path: '', file_path: '/srv/show/old.pl', cwd: '/srv/show' },
    },
    {
      what: "a desktop entry, by its Exec line's program and arguments",
      path: '/usr/share/applications/eyes.desktop',
      entries: {
        '/usr/share/applications/eyes.desktop': {
          text: '[Desktop Entry]\nName=Big Eyes\nName[de]=Augen\nType=Application\nExec=/usr/bin/xeyes -fg red %U\n[Desktop Action x]\nExec=other\n',
        },
      },
      want: { kind: 'executable', name: 'big eyes', exe_path: '/usr/bin/xeyes', file_path: '-fg red', cwd: '/usr/bin' },
    },
    {
      what: 'a desktop entry naming a bare program and a folder to run in',
      path: '/home/ann/eyes.desktop',
      entries: { '/home/ann/eyes.desktop': { text: '[Desktop Entry]\nType=Application\nExec=xeyes\nPath=/srv/show\n' } },
      want: { kind: 'executable', name: 'eyes', exe_path: '/usr/bin/xeyes', file_path: '', cwd: '/srv/show' },
    },
    {
      what: 'a desktop entry read whole before the head ends',
      path: '/srv/eyes.desktop',
      entries: {
        '/srv/eyes.desktop': { truncated: true, text: `[Desktop Entry]\nType=Application\nExec=/usr/bin/xeyes -fg red\n[Desktop Action big]\n${'Name[x]=y\n'.repeat(50)}Exec=/usr/bin/xe` },
      },
      want: { kind: 'executable', name: 'eyes', exe_path: '/usr/bin/xeyes', file_path: '-fg red', cwd: '/usr/bin' },
    },
  ])('takes $what', async ({ path, entries, want }) => {
    const { kind, name, exe_path, file_path, cwd } = want
    const result = await one(path, entries)
    expect(result.kind).toBe(kind)
    if (result.kind === 'unsupported') return
    expect({ name: result.entry.name, exe_path: result.entry.exe_path, file_path: result.entry.file_path, cwd: result.entry.cwd }).toEqual({
      name,
      exe_path,
      file_path,
      cwd,
    })
    expect(result.needsInput).toEqual(exe_path === '' ? ['exe_path'] : [])
    expect(result.entry.launch_mode).toBe('off')
  })

  it.each<Refused>([
    { what: 'a folder', path: '/srv/show', entries: { '/srv/show': { folder: true } }, reason: 'zorvane does not know how to launch a folder' },
    { what: 'a text file', path: '/srv/notes.txt', entries: { '/srv/notes.txt': { text: 'hello' } }, reason: 'zorvane does not know how to launch a .txt file' },
    { what: 'data with no extension', path: '/srv/blob', entries: { '/srv/blob': { text: ELF } }, reason: 'zorvane does not know how to launch a file with no extension' },
    { what: 'a pipe', path: '/srv/pipe', entries: { '/srv/pipe': { special: true } }, reason: 'could not read this path (/srv/pipe is not a regular file)' },
    {
      what: 'a desktop entry with a quoted Exec line',
      path: '/srv/q.desktop',
      entries: { '/srv/q.desktop': { text: '[Desktop Entry]\nType=Application\nExec="/opt/my app/run" --go\n' } },
      reason: DESKTOP_NOT_SIMPLE,
    },
    {
      what: 'a desktop entry that is a link to a page',
      path: '/srv/l.desktop',
      entries: { '/srv/l.desktop': { text: '[Desktop Entry]\nType=Link\nURL=https://example.invalid\n' } },
      reason: DESKTOP_NOT_APPLICATION,
    },
    {
      what: 'a desktop entry whose group runs past the head the host read',
      path: '/srv/long.desktop',
      entries: { '/srv/long.desktop': { truncated: true, text: `[Desktop Entry]\nType=Application\n${'Name[x]=y\n'.repeat(50)}Exec=/usr/bin/xeyes -fg re` } },
      reason: DESKTOP_TOO_LONG,
    },
    {
      what: 'a desktop entry whose Exec line lies past the head the host read',
      path: '/srv/long.desktop',
      entries: { '/srv/long.desktop': { truncated: true, text: `[Desktop Entry]\nType=Application\n${'Name[x]=y\n'.repeat(50)}` } },
      reason: DESKTOP_TOO_LONG,
    },
  ])('refuses $what', async ({ path, entries, reason }) => {
    expect(await one(path, entries)).toEqual({ kind: 'unsupported', path, reason })
  })

  it.each<{ what: string; entries: Record<string, Entry>; exe_path: string; needsInput: string[] }>([
    { what: 'by the python3 on the PATH', entries: {}, exe_path: '/usr/bin/python3.11', needsInput: [] },
    { what: 'executable or not', entries: { '/srv/show/loop.py': { mode: 0o755, text: 'print(1)\n' } }, exe_path: '/usr/bin/python3.11', needsInput: [] },
    {
      what: 'asking for the program without a python3',
      entries: { '/usr/bin/python3': { to: '/nowhere' }, '/usr/bin/python3.11': { to: '/nowhere' } },
      exe_path: '',
      needsInput: ['exe_path'],
    },
  ])('runs a .py without a #! line $what', async ({ entries, exe_path, needsInput }) => {
    const result = await one('/srv/show/loop.py', { '/srv/show/loop.py': { text: 'print(1)\n' }, ...entries })
    expect(result).toMatchObject({ kind: 'script', needsInput, entry: { exe_path, file_path: '/srv/show/loop.py', cwd: '/srv/show' } })
  })

  it('keeps the Windows forms to their own rules', async () => {
    const result = await one('/srv/game/Game.exe', { '/srv/game/Game.exe': { mode: 0o755, text: 'MZ' } })
    expect(result).toMatchObject({ kind: 'executable', entry: { exe_path: '/srv/game/Game.exe', cwd: '/srv/game' } })
  })
})

describe('the launch lines', () => {
  it.each([
    { head: '#!/bin/sh\n', want: { program: '/bin/sh', args: [] } },
    { head: '#!  /usr/bin/env  node --harmony\n', want: { program: '/usr/bin/env', args: ['node --harmony'] } },
    { head: '#!relative\n', want: null },
    { head: '# !/bin/sh\n', want: null },
    { head: '#!', want: null },
  ])('reads $head', ({ head, want }) => {
    expect(shebangOf(bytes(head))).toEqual(want)
  })

  it.each([
    { exec: 'prog %f', want: { program: 'prog', args: [] } },
    { exec: 'prog --rate=50%%', want: { program: 'prog', args: ['--rate=50%'] } },
    { exec: 'prog %z', want: DESKTOP_NOT_SIMPLE },
    { exec: 'env FOO=1 prog', want: DESKTOP_NOT_SIMPLE },
    { exec: 'prog $HOME', want: DESKTOP_NOT_SIMPLE },
    { exec: 'prog a\\ b', want: DESKTOP_NOT_SIMPLE },
  ])('takes Exec=$exec', ({ exec, want }) => {
    const entry = parseDesktopEntry(bytes(`[Desktop Entry]\nExec=${exec}\n`))
    expect(typeof entry === 'string' ? entry : entry.command).toEqual(want)
  })
})

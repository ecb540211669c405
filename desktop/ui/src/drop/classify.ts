// What a path dropped onto the window is, and the process it would become.
// The only file-system access is the FileProbe; the tools found on the
// machine are looked for once per drop.

import type { Platform } from '../host/platform'
import { errorText } from '../host/transport'
import { platformTexts } from '../model/platformTexts'
import { newProcess, type ProcessRecord } from '../model/processes'
import {
  INTERPRETER_OF_EXTENSION,
  interpreterOf,
  isExecutable,
  parseDesktopEntry,
  shebangOf,
  SYSTEM_PATH,
  type Command,
  type FileFacts,
} from './linuxDrop'

export type DropKind = 'touchdesigner' | 'unity' | 'executable' | 'script' | 'unsupported'
export type UsableKind = Exclude<DropKind, 'unsupported'>

export interface DropEntry {
  name: string
  exe_path: string
  file_path: string
  cwd: string
  priority: string
  visibility: string
  time_delay: string
  time_to_init: string
  relaunch_attempts: string
  launch_mode: string
  autolaunch: boolean
  schedules: null
}

export interface DropCard {
  kind: UsableKind
  path: string
  entry: DropEntry
  needsInput: 'exe_path'[]
  warnings: string[]
}

export interface DropRejection {
  kind: 'unsupported'
  path: string
  reason: string
}

export interface FileProbe {
  exists(path: string): Promise<boolean>
  isDir(path: string): Promise<boolean>
  listDir(path: string): Promise<string[]>
  /** A regular file's real path, mode and first bytes; fails for anything else. Read on Linux only. */
  facts?(path: string): Promise<FileFacts>
}

export interface DetectorSettings {
  touchDesignerRoot: string
  pythonCandidates: string[]
  pythonInstallRoot: string
  powershellCandidates: string[]
  os: Platform
}

export const DEFAULT_DETECTOR_SETTINGS: Omit<DetectorSettings, 'os'> = {
  touchDesignerRoot: 'C:\\Program Files\\Derivative',
  pythonCandidates: ['C:\\Windows\\py.exe'],
  pythonInstallRoot: 'C:\\Program Files',
  powershellCandidates: [
    'C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe',
    'C:\\Program Files\\PowerShell\\7\\pwsh.exe',
  ],
}

export const POWERSHELL_SPACE_WARNING =
  'powershell mishandles a script path containing spaces — move the script somewhere without spaces, or check the launch'

// Path pieces ---------------------------------------------------------------------

function separatorOf(path: string): string {
  return path.includes('/') && !path.includes('\\') ? '/' : '\\'
}

export function trimSeparators(path: string): string {
  const cut = path.replace(/[\\/]+$/, '')
  return cut === '' ? path : cut
}

export function lastName(path: string): string {
  const p = trimSeparators(path)
  return p.slice(Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/')) + 1)
}

export function parentOf(path: string): string {
  const p = trimSeparators(path)
  const at = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'))
  if (at < 0) return ''
  const parent = p.slice(0, at)
  return /^[A-Za-z]:$/.test(parent) ? parent + separatorOf(p) : parent === '' ? p.slice(0, 1) : parent
}

export function extensionOf(path: string): string {
  const name = lastName(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot).toLowerCase() : ''
}

export function stemOf(path: string): string {
  const name = lastName(path)
  const ext = extensionOf(path)
  return ext === '' ? name : name.slice(0, name.length - ext.length)
}

export function joinPath(base: string, ...pieces: string[]): string {
  const sep = separatorOf(base)
  return [base.replace(/[\\/]+$/, ''), ...pieces.filter((p) => p !== '')].join(sep)
}

export function normalizedDropPath(path: string): string {
  return path.replaceAll('/', '\\').replace(/\\+$/, '').toLowerCase()
}

// Ordering ------------------------------------------------------------------------

/** Names in the order a person reads them: runs of digits compare as numbers. */
export function naturalCompare(a: string, b: string): number {
  const runs = (s: string) => s.match(/\d+|\D+/g) ?? []
  const x = runs(a)
  const y = runs(b)
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const p = x[i]
    const q = y[i]
    const pn = /^\d/.test(p)
    const qn = /^\d/.test(q)
    if (pn && qn) {
      const d = BigInt(p) - BigInt(q)
      if (d !== 0n) return d < 0n ? -1 : 1
      continue
    }
    const pl = p.toLowerCase()
    const ql = q.toLowerCase()
    if (pl !== ql) return pl < ql ? -1 : 1
  }
  return x.length - y.length
}

const newestFirst = (names: string[]) => [...names].sort((a, b) => naturalCompare(b, a))

// The tools ----------------------------------------------------------------------

async function existsAsFile(probe: FileProbe, path: string): Promise<boolean> {
  return (await probe.exists(path)) && !(await probe.isDir(path))
}

async function firstFile(probe: FileProbe, paths: string[]): Promise<string | null> {
  for (const p of paths) if (await existsAsFile(probe, p)) return p
  return null
}

async function searchInstalls(probe: FileProbe, root: string, prefix: string, tail: string[]): Promise<string | null> {
  if (!(await probe.isDir(root))) return null
  const names = (await probe.listDir(root)).filter((n) => n.toLowerCase().startsWith(prefix.toLowerCase()))
  for (const name of newestFirst(names)) {
    const path = joinPath(root, name, ...tail)
    if (await existsAsFile(probe, path)) return path
  }
  return null
}

export type Finder = 'touchDesigner' | 'python' | 'powershell'

/** The three finders of one drop: each runs at most once, and its answer (or failure) is shared. */
export class ToolDetectors {
  private readonly runs = new Map<Finder, Promise<string | null>>()

  constructor(
    private readonly probe: FileProbe,
    private readonly settings: DetectorSettings,
  ) {}

  find(finder: Finder): Promise<string | null> {
    let run = this.runs.get(finder)
    if (!run) {
      run = this.search(finder)
      this.runs.set(finder, run)
    }
    return run
  }

  private async search(finder: Finder): Promise<string | null> {
    const s = this.settings
    // These tools are looked for where Windows installs them; nowhere else.
    if (s.os !== 'windows') return null
    switch (finder) {
      case 'touchDesigner':
        return searchInstalls(this.probe, s.touchDesignerRoot, 'TouchDesigner', ['bin', 'TouchDesigner.exe'])
      case 'python':
        return (await firstFile(this.probe, s.pythonCandidates)) ?? searchInstalls(this.probe, s.pythonInstallRoot, 'Python', ['python.exe'])
      case 'powershell':
        return firstFile(this.probe, s.powershellCandidates)
    }
  }
}

/** The Python launchers and per-user installs under the local application-data folder, best first. */
export async function pythonCandidates(probe: FileProbe, localData: string): Promise<string[]> {
  const base = joinPath(localData, 'Programs', 'Python')
  const list = ['C:\\Windows\\py.exe', joinPath(base, 'Launcher', 'py.exe')]
  if (await probe.isDir(base)) {
    const versions = (await probe.listDir(base)).filter((n) => /^python\d/i.test(n))
    for (const name of newestFirst(versions)) list.push(joinPath(base, name, 'python.exe'))
  }
  return list
}

// Classifying ---------------------------------------------------------------------

/** The launch settings of a new record: an import starts with its launch mode off. */
export function importDefaults(): Omit<DropEntry, 'name' | 'exe_path' | 'file_path' | 'cwd'> {
  const { priority, visibility, time_delay, time_to_init, relaunch_attempts, launch_mode, autolaunch } = newProcess('')
  return {
    priority: priority as string,
    visibility: visibility as string,
    time_delay: time_delay as string,
    time_to_init: time_to_init as string,
    relaunch_attempts: relaunch_attempts as string,
    launch_mode: launch_mode as string,
    autolaunch: autolaunch as boolean,
    schedules: null,
  }
}

function proposedName(stem: string): string {
  return stem.trim().toLowerCase() || 'untitled'
}

function card(kind: UsableKind, path: string, fields: Pick<DropEntry, 'name' | 'exe_path' | 'file_path' | 'cwd'>, warnings: string[] = []): DropCard {
  return {
    kind,
    path,
    entry: { ...fields, ...importDefaults() },
    needsInput: fields.exe_path === '' ? ['exe_path'] : [],
    warnings,
  }
}

export async function findUnityBuild(probe: FileProbe, folder: string): Promise<{ exePath: string; stem: string } | null> {
  const names = await probe.listDir(folder)
  const exes = new Set(names.filter((n) => extensionOf(n) === '.exe').map((n) => n.toLowerCase()))
  const candidates: { exePath: string; stem: string }[] = []
  for (const name of [...names].sort(naturalCompare)) {
    if (!name.toLowerCase().endsWith('_data')) continue
    const stem = name.slice(0, -5)
    if (stem === '' || !exes.has(`${stem}.exe`.toLowerCase())) continue
    const data = joinPath(folder, name)
    const exePath = joinPath(folder, `${stem}.exe`)
    if ((await probe.isDir(data)) && (await existsAsFile(probe, exePath))) candidates.push({ exePath, stem })
  }
  const own = lastName(folder).toLowerCase()
  return candidates.find((c) => c.stem.toLowerCase() === own) ?? candidates[0] ?? null
}

function folderRefusal(os: Platform): string {
  if (os === 'macos') return 'this folder is not an app — drop the .app itself'
  if (os === 'linux') return 'zorvane does not know how to launch a folder'
  return platformTexts('windows').folderRefusal
}

// Linux programs ---------------------------------------------------------------------

/** The forms whose rules come from Windows; on Linux they keep those rules. */
const WINDOWS_FORMS = new Set(['.exe', '.bat', '.cmd', '.toe', '.ps1'])

type FactsProbe = FileProbe & Required<Pick<FileProbe, 'facts'>>

/** The real file of a program given by path, when it is one that can run. */
async function runnable(probe: FactsProbe, path: string): Promise<string | null> {
  try {
    const facts = await probe.facts(path)
    return isExecutable(facts.mode) ? facts.real : null
  } catch {
    return null
  }
}

/** A program by path, or by bare name on the system's PATH; its real file. */
async function locate(probe: FactsProbe, program: string): Promise<string | null> {
  if (program.startsWith('/')) return runnable(probe, program)
  if (program.includes('/')) return null
  for (const folder of SYSTEM_PATH) {
    const found = await runnable(probe, `${folder}/${program}`)
    if (found) return found
  }
  return null
}

/** A dropped Linux program or script; null leaves the file to the extension rules. */
async function classifyLinux(path: string, probe: FactsProbe, reject: (reason: string) => DropRejection): Promise<DropCard | DropRejection | null> {
  const ext = extensionOf(path)
  const name = proposedName(stemOf(path))
  const cwd = parentOf(path)
  const facts = await probe.facts(path)
  if (ext === '.desktop') {
    if (!facts.head) return reject('could not read this path (the file cannot be opened)')
    const entry = parseDesktopEntry(facts.head, facts.truncated === true)
    if (typeof entry === 'string') return reject(entry)
    const program = await locate(probe, entry.command.program)
    return card('executable', path, {
      name: proposedName(entry.name || stemOf(path)),
      exe_path: program ?? '',
      file_path: entry.command.args.join(' '),
      cwd: entry.workingFolder || (program ? parentOf(program) : cwd),
    })
  }
  const viaInterpreter = async (interpreter: { find: string } | Command) => {
    const command = 'find' in interpreter ? { program: interpreter.find, args: [] } : interpreter
    const program = await locate(probe, command.program)
    return card('script', path, { name, exe_path: program ?? '', file_path: [...command.args, path].join(' '), cwd })
  }
  const shebang = shebangOf(facts.head)
  const byExtension = INTERPRETER_OF_EXTENSION[ext]
  // A script without a "#!" line cannot be started as it is, execute bit
  // or not: its extension names what runs it.
  const scriptByName = !shebang && byExtension !== undefined
  // A script that may run is started as it is, so its own "#!" line decides.
  if (isExecutable(facts.mode) && !scriptByName) {
    return card(shebang ? 'script' : 'executable', path, { name, exe_path: facts.real, file_path: '', cwd })
  }
  if (shebang) return viaInterpreter(interpreterOf(shebang))
  return byExtension ? viaInterpreter({ find: byExtension }) : null
}

async function classifyOne(path: string, probe: FileProbe, settings: DetectorSettings, tools: ToolDetectors): Promise<DropCard | DropRejection> {
  const reject = (reason: string): DropRejection => ({ kind: 'unsupported', path, reason })
  try {
    if (!(await probe.exists(path))) return reject('this path no longer exists')
    const ext = extensionOf(path)
    const stem = stemOf(path)
    const parent = parentOf(path)
    const folder = await probe.isDir(path)
    if (folder && !(settings.os === 'macos' && ext === '.app')) {
      const build = await findUnityBuild(probe, path)
      if (!build) return reject(folderRefusal(settings.os))
      return card('unity', path, { name: proposedName(build.stem), exe_path: build.exePath, file_path: '', cwd: trimSeparators(path) })
    }
    if (settings.os === 'linux' && probe.facts && !WINDOWS_FORMS.has(ext)) {
      const linux = await classifyLinux(path, probe as FactsProbe, reject)
      if (linux) return linux
    }
    switch (ext) {
      case '.exe':
      case '.app': {
        const unity = ext === '.exe' && parent !== '' && (await probe.isDir(joinPath(parent, `${stem}_Data`)))
        return card(unity ? 'unity' : 'executable', path, { name: proposedName(stem), exe_path: path, file_path: '', cwd: parent })
      }
      case '.bat':
      case '.cmd':
        return card('script', path, { name: proposedName(stem), exe_path: path, file_path: '', cwd: parent })
      case '.toe':
      case '.py':
      case '.ps1': {
        const finder: Finder = ext === '.toe' ? 'touchDesigner' : ext === '.py' ? 'python' : 'powershell'
        const tool = (await tools.find(finder)) ?? ''
        const warnings = ext === '.ps1' && /\s/.test(path) ? [POWERSHELL_SPACE_WARNING] : []
        return card(ext === '.toe' ? 'touchdesigner' : 'script', path, { name: proposedName(stem), exe_path: tool, file_path: path, cwd: parent }, warnings)
      }
      case '':
        return reject('zorvane does not know how to launch a file with no extension')
      default:
        return reject(`zorvane does not know how to launch a ${ext} file`)
    }
  } catch (e) {
    return reject(`could not read this path (${errorText(e)})`)
  }
}

/** One result per path, in the order of the paths; never fails as a whole. */
export function classifyDrop(
  paths: readonly string[],
  probe: FileProbe,
  settings: DetectorSettings,
  tools: ToolDetectors = new ToolDetectors(probe, settings),
): Promise<(DropCard | DropRejection)[]> {
  return Promise.all(paths.map((p) => classifyOne(p, probe, settings, tools)))
}

// The queue and the dialog's rule -------------------------------------------------------

export function appendCards(queue: readonly DropCard[], cards: readonly DropCard[]): DropCard[] {
  const next = [...queue]
  const seen = new Set(queue.map((c) => normalizedDropPath(c.path)))
  for (const c of cards) {
    const key = normalizedDropPath(c.path)
    if (seen.has(key)) continue
    seen.add(key)
    next.push(c)
  }
  return next
}

export function removeCard(queue: readonly DropCard[], path: string): DropCard[] {
  return queue.filter((c) => c.path !== path)
}

export function changeCard(queue: readonly DropCard[], path: string, change: Partial<DropEntry>): DropCard[] {
  return queue.map((c) => (c.path === path ? { ...c, entry: { ...c.entry, ...change } } : c))
}

export function dropBlockedReason(card: DropCard, existingNames: readonly string[], os: Platform): string | null {
  const name = card.entry.name.trim()
  if (name === '') return 'a name is required'
  if (card.entry.exe_path.trim() === '') {
    const texts = platformTexts(os)
    return card.kind === 'touchdesigner'
      ? `touchdesigner was not found on this machine — point this at ${texts.missingTouchDesigner}`
      : `no program was found to run this — point this at ${texts.missingTarget}`
  }
  if (existingNames.some((n) => n.trim().toLowerCase() === name.toLowerCase())) {
    return `a process named ${name} already exists on this machine`
  }
  return null
}

/** The record "add process" appends, keys in the file's order. */
export function dropRecord(card: DropCard, id: string): ProcessRecord {
  const e = card.entry
  return {
    id,
    name: e.name.trim(),
    exe_path: e.exe_path.trim(),
    file_path: e.file_path,
    cwd: e.cwd,
    priority: e.priority,
    visibility: e.visibility,
    time_delay: e.time_delay,
    time_to_init: e.time_to_init,
    relaunch_attempts: e.relaunch_attempts,
    launch_mode: e.launch_mode,
    autolaunch: e.autolaunch,
    schedules: e.schedules,
  }
}

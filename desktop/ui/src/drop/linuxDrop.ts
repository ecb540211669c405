// The Linux forms of a dropped program: a file with an execute bit (an ELF
// binary, an AppImage), a script with a "#!" line, a desktop entry whose
// Exec line is a plain command. They are told from what the host reads of
// the file: its real path, its permission bits and its first bytes.

/** What the host's probe of a regular file answers. */
export interface FileFacts {
  /** The file itself, every link resolved. */
  real: string
  /** Permission bits (0o7777). */
  mode: number
  /** The first bytes, or null when they cannot be read. */
  head: Uint8Array | null
  /** The file goes on past its head. */
  truncated?: boolean
}

/** The program a launch line names and the arguments that follow it. */
export interface Command {
  program: string
  args: string[]
}

/** Where a bare program name is looked for: the system's own PATH. */
export const SYSTEM_PATH = ['/usr/local/sbin', '/usr/local/bin', '/usr/sbin', '/usr/bin', '/sbin', '/bin']

/**
 * Scripts without a "#!" line, by extension: the program on the PATH to run
 * them with. Other files keep the rules of their extension.
 */
export const INTERPRETER_OF_EXTENSION: Record<string, string> = { '.sh': 'sh', '.bash': 'bash', '.py': 'python3' }

export const isExecutable = (mode: number) => (mode & 0o111) !== 0

const text = (bytes: Uint8Array) => new TextDecoder('utf-8', { fatal: false }).decode(bytes)

/**
 * The "#!" line: the interpreter and its one optional argument (the kernel
 * passes everything after the interpreter as one). Null without such a line.
 */
export function shebangOf(head: Uint8Array | null): Command | null {
  if (!head || head.length < 3 || head[0] !== 0x23 || head[1] !== 0x21) return null
  const end = head.indexOf(0x0a)
  const line = text(head.subarray(2, end < 0 ? head.length : end)).replace(/\r$/, '').trim()
  const match = /^(\S+)(?:[ \t]+(.*))?$/.exec(line)
  if (!match || !match[1].startsWith('/')) return null
  const arg = (match[2] ?? '').trim()
  return { program: match[1], args: arg === '' ? [] : [arg] }
}

/**
 * `#!/usr/bin/env NAME` names its interpreter by NAME; any other line names
 * it by path. With env and a plain name the name is the program to find.
 */
export function interpreterOf(shebang: Command): { find: string } | Command {
  const base = shebang.program.slice(shebang.program.lastIndexOf('/') + 1)
  if (base === 'env' && shebang.args.length === 1 && /^[A-Za-z0-9._+-]+$/.test(shebang.args[0]) && !shebang.args[0].startsWith('-')) {
    return { find: shebang.args[0] }
  }
  return shebang
}

export interface DesktopEntry {
  name: string
  command: Command
  workingFolder: string
}

/** Why a desktop entry gives no program; the texts of the refusals. */
export const DESKTOP_NOT_APPLICATION = 'this desktop entry does not start a program'
export const DESKTOP_NOT_SIMPLE = 'the Exec line of this desktop entry is not a plain command — add its program by hand'
export const DESKTOP_TOO_LONG = 'this desktop entry is too long to read — add its program by hand'

/**
 * The [Desktop Entry] group's Name, Exec and Path. Exec is taken only when it
 * is a plain command: words split at blanks, no quoting, escapes or shell
 * characters, field codes (%f, %U, …) dropped. A text answers why not.
 * Of a `truncated` head only whole lines count, and only a group that ends
 * within them: its keys past the cut are unknown.
 */
export function parseDesktopEntry(head: Uint8Array, truncated = false): DesktopEntry | string {
  const keys = new Map<string, string>()
  let inEntry = false
  let entryEnded = false
  let lines = text(head).split('\n')
  if (truncated) lines = lines.slice(0, -1)
  for (const raw of lines) {
    const line = raw.replace(/\r$/, '').trim()
    if (line === '' || line.startsWith('#')) continue
    if (line.startsWith('[')) {
      entryEnded ||= inEntry
      inEntry = line === '[Desktop Entry]'
      continue
    }
    const eq = line.indexOf('=')
    if (!inEntry || eq < 0) continue
    const key = line.slice(0, eq).trim()
    if (!keys.has(key)) keys.set(key, line.slice(eq + 1).trim())
  }
  if (truncated && !entryEnded) return DESKTOP_TOO_LONG
  const type = keys.get('Type')
  if ((type !== undefined && type !== 'Application') || !keys.has('Exec')) return DESKTOP_NOT_APPLICATION
  const exec = keys.get('Exec') ?? ''
  if (/["'`\\$;&|<>()*?~]/.test(exec)) return DESKTOP_NOT_SIMPLE
  const words: string[] = []
  for (const word of exec.split(/[ \t]+/).filter((w) => w !== '')) {
    if (/^%[fFuUdDnNickvm]$/.test(word)) continue
    const plain = word.replaceAll('%%', '')
    if (plain.includes('%')) return DESKTOP_NOT_SIMPLE
    words.push(word.replaceAll('%%', '%'))
  }
  if (words.length === 0 || words[0].includes('=') || /(^|\/)env$/.test(words[0])) return DESKTOP_NOT_SIMPLE
  return { name: keys.get('Name') ?? '', command: { program: words[0], args: words.slice(1) }, workingFolder: keys.get('Path') ?? '' }
}

// The checks that run after a path was entered, and the small path helpers
// they and the editor share. The only file-system question asked here is
// the host's path probe, which never fails (a failure reads "unknown").

import type { Platform } from '../host/platform'
import type { PathKind } from '../host/types'

export type PathField = 'exe_path' | 'file_path' | 'cwd'
export type PathProblemKind = 'missing' | 'folder' | 'file' | 'network' | 'refused' | 'link'
export type Probe = (path: string) => Promise<PathKind>

export interface PathProblem {
  problem: PathProblemKind
  /** The path the problem is about. */
  path: string
  /** Arguments that followed the path in "path / args"; kept by a browse. */
  rest: string
  /** Where a browse should start, or null. */
  folder: string | null
}

const DRIVE_ROOT = /^[A-Za-z]:[\\/]/
const SLASH = /[\\/]/

export function isAbsolutePath(value: string, platform: Platform): boolean {
  return platform === 'windows' ? DRIVE_ROOT.test(value) : value.startsWith('/')
}

/** Two leading slashes mean a share or a device path, which the service refuses. */
export function networkProblem(value: string, field: PathField, platform: Platform): PathProblemKind | null {
  if (platform !== 'windows') return null
  const twoSlashes = field === 'cwd' ? /^(\\\\|\/\/)/ : /^[\\/]{2}/
  if (!twoSlashes.test(value)) return null
  return /^[\\/]{2}[^\\/?.][^\\/]*[\\/]+[^\\/]/.test(value) ? 'network' : 'refused'
}

export function parentFolder(path: string): string | null {
  const root = DRIVE_ROOT.exec(path)?.[0] ?? (path.startsWith('/') ? '/' : '')
  let p = path
  while (p.length > root.length && SLASH.test(p[p.length - 1])) p = p.slice(0, -1)
  if (p.length <= root.length) return null
  const at = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'))
  if (at < root.length) return root === '' ? null : root
  return p.slice(0, at)
}

export async function nearestExistingFolder(path: string, probe: Probe): Promise<string | null> {
  for (let p = parentFolder(path); p !== null; p = parentFolder(p)) {
    const kind = await probe(p)
    if (kind === 'folder' || kind === 'folder-link') return p
    if (kind === 'unknown') return null
  }
  return null
}

export function splitPathAndArgs(text: string, platform: Platform): { path: string; rest: string } {
  const quoted = /^"([^"]+)"\s*([\s\S]*)$/.exec(text)
  if (quoted) return { path: quoted[1], rest: quoted[2].trim() }
  const switchAt = (platform === 'windows' ? /\s(?:--?|\/)\w[^\s\\/=]*(?:=\S*)?(?=\s|$)/ : /\s--?\w[^\s\\/=]*(?:=\S*)?(?=\s|$)/).exec(
    text,
  )
  const head = switchAt ? text.slice(0, switchAt.index) : text
  let end = head.length
  let found = -1
  for (const m of head.matchAll(/\.(\w+)(?=\s|$)/g)) {
    if (/[A-Za-z]/.test(m[1])) found = m.index + m[0].length
  }
  if (found >= 0) end = found
  const path = head.slice(0, end)
  return { path, rest: text.slice(path.length).trim() }
}

export function joinPathAndArgs(path: string, rest: string): string {
  if (rest === '') return path
  return `${/\s/.test(path) ? `"${path}"` : path} ${rest}`
}

const LINK_KINDS: readonly PathKind[] = ['file-link', 'folder-link', 'broken-link']

export async function checkFileField(text: string, probe: Probe, platform: Platform): Promise<PathProblem | null> {
  const { path, rest } = splitPathAndArgs(text, platform)
  const network = networkProblem(text, 'file_path', platform)
  if (network) return { problem: network, path, rest, folder: null }
  if (!isAbsolutePath(path, platform) || path.includes('%') || path.includes('$')) return null
  const whole = await probe(text)
  if (platform === 'windows' ? LINK_KINDS.includes(whole) : whole === 'file-link') {
    return { problem: 'link', path: text, rest: '', folder: parentFolder(text) }
  }
  if (whole !== 'missing') return null
  if (rest !== '') {
    const kind = await probe(path)
    if (kind === 'folder' || kind === 'folder-link') return null
  }
  // A path with blanks and no quotes may end at any of its last blanks.
  let candidates: string[]
  if (text.startsWith('"')) {
    candidates = [path]
  } else {
    const runs = [...text.matchAll(/\s+/g)].slice(-8).map((m) => m.index)
    candidates = runs.reverse().map((at) => text.slice(0, at))
  }
  for (const candidate of candidates) {
    if (!isAbsolutePath(candidate, platform)) continue
    const kind = await probe(candidate)
    if (kind === 'file' || kind === 'file-link' || kind === 'unknown') return null
  }
  return { problem: 'missing', path, rest, folder: await nearestExistingFolder(path, probe) }
}

export async function checkPath(field: PathField, raw: string, probe: Probe, platform: Platform): Promise<PathProblem | null> {
  const value = raw.trim()
  if (value === '') return null
  if (field === 'file_path') return checkFileField(value, probe, platform)
  const problem = (problem: PathProblemKind, folder: string | null): PathProblem => ({ problem, path: value, rest: '', folder })
  const network = networkProblem(value, field, platform)
  if (network) return problem(network, null)
  if (!isAbsolutePath(value, platform)) return field === 'cwd' ? null : problem('missing', null)
  const kind = await probe(value)
  if (LINK_KINDS.includes(kind)) return problem('link', parentFolder(value))
  if (kind === 'missing') return problem('missing', await nearestExistingFolder(value, probe))
  if (field === 'cwd' && kind === 'file') return problem('file', parentFolder(value))
  if (field === 'exe_path' && kind === 'folder' && !(platform === 'macos' && value.toLowerCase().endsWith('.app'))) {
    return problem('folder', value)
  }
  return null
}

// Shortening for display --------------------------------------------------------

export const ELLIPSIS = '…'

/** The first index in [0, n) whose candidate fits, given that fitting ones form a tail; -1 for none. */
function firstFitting(n: number, fitsAt: (i: number) => boolean): number {
  let lo = 0
  let hi = n
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (fitsAt(mid)) hi = mid
    else lo = mid + 1
  }
  return lo < n ? lo : -1
}

/** The text with its middle cut out so that it fits; the drive or share and the tail stay. */
export function middleEllipsis(text: string, fits: (candidate: string) => boolean): string {
  if (fits(text)) return text
  const root = DRIVE_ROOT.exec(text)?.[0] ?? /^[\\/]{2}[^\\/]+[\\/][^\\/]+[\\/]/.exec(text)?.[0] ?? ''
  const cuts: number[] = []
  for (let i = root.length; i < text.length; i++) if (SLASH.test(text[i])) cuts.push(i)
  for (const prefix of [root + ELLIPSIS, ELLIPSIS]) {
    const at = firstFitting(cuts.length, (i) => fits(prefix + text.slice(cuts[i])))
    if (at >= 0) return prefix + text.slice(cuts[at])
  }
  const at = firstFitting(text.length, (i) => fits(ELLIPSIS + text.slice(i + 1)))
  return at >= 0 ? ELLIPSIS + text.slice(at + 1) : ELLIPSIS
}

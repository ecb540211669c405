// The managed processes of config/config.json and the pure operations the
// screens run on them inside ConfigStore.mutate. Every operation answers a new
// value; records keep every key they carry, in its place.

import type { Platform } from '../host/platform'
import { deepCopy, isPlainObject, jsonEqual, stringifyOrdered, withKey, type JsonValue } from './orderedJson'

export type LaunchMode = 'off' | 'always' | 'scheduled'
export type Priority = 'Low' | 'Normal' | 'High' | 'Realtime'
export type Visibility = 'Normal' | 'Hidden'

export interface ProcessRecord {
  id?: JsonValue
  name?: JsonValue
  exe_path?: JsonValue
  file_path?: JsonValue
  cwd?: JsonValue
  priority?: JsonValue
  visibility?: JsonValue
  time_delay?: JsonValue
  time_to_init?: JsonValue
  relaunch_attempts?: JsonValue
  launch_mode?: JsonValue
  autolaunch?: JsonValue
  schedules?: JsonValue
  processId?: JsonValue
  [key: string]: JsonValue | undefined
}

export type ConfigDocument = Record<string, JsonValue | undefined>

export const DEFAULT_PROCESS_NAME = 'untitled process'
export const NO_SCHEDULE_NOTE = '(no schedule set — runs at all times)'

export const FORM_KEYS = ['name', 'exe_path', 'file_path', 'cwd', 'time_delay', 'time_to_init', 'relaunch_attempts'] as const
export type FormKey = (typeof FORM_KEYS)[number]
export type ProcessForm = Record<FormKey, string>

function missing(id: unknown): Error {
  return new Error(`process ${typeof id === 'string' ? id : stringifyOrdered(id)} is no longer in config.json`)
}

// Reading ---------------------------------------------------------------------

/** How a text key reads: missing or null as empty, anything else as its text. */
export function textOf(value: unknown): string {
  if (value === undefined || value === null) return ''
  if (typeof value === 'string') return value
  if (typeof value === 'object') return stringifyOrdered(value)
  return String(value)
}

export function processesOf(config: unknown): ProcessRecord[] {
  const list = isPlainObject(config) ? config.processes : undefined
  return Array.isArray(list) ? (list as ProcessRecord[]) : []
}

function isRecord(value: unknown): value is ProcessRecord {
  return isPlainObject(value)
}

export function launchModeOf(record: ProcessRecord): LaunchMode {
  const m = record.launch_mode
  if (m === 'off' || m === 'always' || m === 'scheduled') return m
  return record.autolaunch ? 'always' : 'off'
}

export function priorityOf(record: ProcessRecord): Priority {
  const p = record.priority
  return p === 'Low' || p === 'Normal' || p === 'High' || p === 'Realtime' ? p : 'Normal'
}

export function visibilityOf(record: ProcessRecord): Visibility {
  return record.visibility === 'Hidden' || record.visibility === 'Hide' ? 'Hidden' : 'Normal'
}

export function formOf(record: ProcessRecord): ProcessForm {
  return Object.fromEntries(FORM_KEYS.map((k) => [k, textOf(record[k])])) as ProcessForm
}

export function formsEqual(a: ProcessForm, b: ProcessForm): boolean {
  return FORM_KEYS.every((k) => a[k] === b[k])
}

// New records -----------------------------------------------------------------

/** A random version-4 UUID from the web view's cryptographic generator. */
export function newProcessId(): string {
  const c = globalThis.crypto
  if (typeof c.randomUUID === 'function') return c.randomUUID()
  const b = c.getRandomValues(new Uint8Array(16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

export function newProcess(id: string, name: string = DEFAULT_PROCESS_NAME): ProcessRecord {
  return {
    id,
    name,
    exe_path: '',
    file_path: '',
    cwd: '',
    priority: 'Normal',
    visibility: 'Normal',
    time_delay: '0',
    time_to_init: '10',
    relaunch_attempts: '5',
    launch_mode: 'off',
    autolaunch: false,
    schedules: null,
  }
}

/** `base`, or the first of "base 2", "base 3", … not yet taken; names compared trimmed. */
export function uniqueProcessName(records: readonly ProcessRecord[], base: string = DEFAULT_PROCESS_NAME): string {
  const taken = new Set(records.map((r) => textOf(isRecord(r) ? r.name : undefined).trim()))
  if (!taken.has(base)) return base
  for (let n = 2; ; n++) {
    const candidate = `${base} ${n}`
    if (!taken.has(candidate)) return candidate
  }
}

/** "name (copy)", else the first free "name (copy n)" from 2; names compared as they stand. */
export function copyName(names: readonly string[], source: string): string {
  const taken = new Set(names)
  const first = `${source} (copy)`
  if (!taken.has(first)) return first
  for (let n = 2; ; n++) {
    const candidate = `${source} (copy ${n})`
    if (!taken.has(candidate)) return candidate
  }
}

// Operations on the document ------------------------------------------------------

function withProcesses(config: ConfigDocument, list: ProcessRecord[]): ConfigDocument {
  return withKey(config, 'processes', list)
}

function indexOf(list: readonly ProcessRecord[], id: unknown): number {
  return list.findIndex((r) => isRecord(r) && jsonEqual(r.id, id))
}

export function addProcess(config: ConfigDocument, record: ProcessRecord): ConfigDocument {
  return withProcesses(config, [...processesOf(config), record])
}

export function duplicateProcess(config: ConfigDocument, id: unknown, newId: string): ConfigDocument {
  const list = processesOf(config)
  const source = list[indexOf(list, id)]
  if (!source) throw missing(id)
  let copy = deepCopy(source)
  copy = withKey(copy, 'id', newId)
  if (Object.prototype.hasOwnProperty.call(copy, 'processId')) copy = withKey(copy, 'processId', newId)
  const names = list.map((r) => textOf(isRecord(r) ? r.name : undefined))
  copy = withKey(copy, 'name', copyName(names, textOf(source.name)))
  copy = withKey(copy, 'launch_mode', 'off')
  if (Object.prototype.hasOwnProperty.call(copy, 'autolaunch')) copy = withKey(copy, 'autolaunch', false)
  return withProcesses(config, [...list, copy])
}

/** The record moved so that it ends at `target`; anything out of range changes nothing. */
export function moveProcess(config: ConfigDocument, id: unknown, target: number): ConfigDocument {
  const list = processesOf(config)
  const from = indexOf(list, id)
  if (from < 0 || !Number.isInteger(target) || target < 0 || target >= list.length || target === from) return config
  const next = [...list]
  const [record] = next.splice(from, 1)
  next.splice(target, 0, record)
  return withProcesses(config, next)
}

export function removeProcess(config: ConfigDocument, id: unknown): ConfigDocument {
  const list = processesOf(config)
  if (!Array.isArray(isPlainObject(config) ? config.processes : undefined)) return config
  return withProcesses(config, list.filter((r) => !(isRecord(r) && jsonEqual(r.id, id))))
}

export function updateProcess(
  config: ConfigDocument,
  id: unknown,
  change: (record: ProcessRecord) => ProcessRecord,
): ConfigDocument {
  const list = processesOf(config)
  const at = indexOf(list, id)
  if (at < 0) throw missing(id)
  const next = [...list]
  next[at] = change({ ...list[at] })
  return withProcesses(config, next)
}

// Operations on a record -----------------------------------------------------------

/**
 * The number as plain decimal text when it is valid, else `fallback`. The
 * agent parses these strings itself, so "0x10", "1e3", "+5" or "5.0" are
 * written as the number they mean, never as typed.
 */
function canonicalNumber(text: string, min: number, whole: boolean, fallback: string): string {
  if (text === '') return fallback
  const n = Number(text)
  if (!Number.isFinite(n) || n < min || (whole && !Number.isInteger(n))) return fallback
  const canonical = String(n)
  return /^[0-9]+(\.[0-9]+)?$/.test(canonical) ? canonical : fallback
}

export function normalizeForm(form: ProcessForm): ProcessForm {
  const t = Object.fromEntries(FORM_KEYS.map((k) => [k, (form[k] ?? '').trim()])) as ProcessForm
  return {
    ...t,
    time_delay: canonicalNumber(t.time_delay, 0, false, '0'),
    time_to_init: canonicalNumber(t.time_to_init, 10, false, '10'),
    relaunch_attempts: canonicalNumber(t.relaunch_attempts, 0, true, '5'),
  }
}

/** The seven form keys set from a normalised form; missing ones appended in form order. */
export function applyForm(record: ProcessRecord, form: ProcessForm): ProcessRecord {
  return FORM_KEYS.reduce((r, k) => withKey(r, k, form[k]), record)
}

export function withLaunchMode(record: ProcessRecord, mode: LaunchMode): ProcessRecord {
  return withKey(withKey(record, 'launch_mode', mode), 'autolaunch', mode !== 'off')
}

export function withPriority(record: ProcessRecord, priority: Priority): ProcessRecord {
  return withKey(record, 'priority', priority)
}

export function withVisibility(record: ProcessRecord, visibility: Visibility): ProcessRecord {
  return withKey(record, 'visibility', visibility)
}

export function withSchedules(record: ProcessRecord, schedules: JsonValue[] | null): ProcessRecord {
  return withKey(record, 'schedules', schedules)
}

/**
 * Why a launch mode other than "off" cannot be set yet, or undefined.
 * `pathRequired` is the platform's wording for a missing executable path.
 */
export function launchModeBlocker(record: ProcessRecord, pathRequired: string): string | undefined {
  if (textOf(record.name).trim() === '') return 'name is required before a launch mode can be set'
  if (textOf(record.exe_path).trim() === '') return pathRequired
  return undefined
}

/** One line summarising `schedules`. */
export function scheduleNote(record: ProcessRecord): string {
  const blocks = Array.isArray(record.schedules) ? record.schedules : []
  const parts: string[] = []
  for (const block of blocks) {
    if (!isPlainObject(block)) continue
    const days = Array.isArray(block.days) && block.days.length > 0 ? block.days.map(textOf).join(', ') : 'all days'
    const ranges = Array.isArray(block.ranges)
      ? block.ranges
          .filter((r): r is Record<string, JsonValue> => isPlainObject(r) && textOf(r.start) !== '' && textOf(r.stop) !== '')
          .map((r) => `${textOf(r.start)}-${textOf(r.stop)}`)
          .join(', ')
      : ''
    if (ranges !== '') parts.push(`${days}: ${ranges}`)
  }
  return parts.length > 0 ? parts.join(' | ') : NO_SCHEDULE_NOTE
}

/**
 * The executables the process's image may be, most specific first; empty when
 * there is no path. On Windows a batch file runs under the command
 * interpreter, so that is the image to expect. Elsewhere the host proves a
 * script run by its interpreter through the script itself, so the record's
 * own path is expected for programs and scripts alike.
 */
export function expectedExecutables(record: ProcessRecord, platform: Platform = 'windows'): string[] {
  const path = textOf(record.exe_path).trim()
  if (path === '') return []
  if (platform === 'windows') {
    const lower = path.toLowerCase()
    if (lower.endsWith('.bat') || lower.endsWith('.cmd')) return ['cmd.exe']
    const slashed = path.replaceAll('/', '\\')
    const name = slashed.slice(slashed.lastIndexOf('\\') + 1)
    return name !== '' && name !== path ? [path, name] : [path]
  }
  const name = path.slice(path.lastIndexOf('/') + 1)
  return name !== '' && name !== path ? [path, name] : [path]
}

// The live state of the managed processes, as the service reports it in
// tmp/app_states.json (keyed by pid), and the markers the page leaves there.

import {
  carryNumberTexts,
  isPlainObject,
  jsonEqual,
  orderedEntries,
  orderedKeys,
  fromOrderedEntries,
  withKey,
  type JsonValue,
} from './orderedJson'
import type { RecordedIdentity } from '../host/types'

export const PROCESS_STATUSES = [
  'RUNNING',
  'LAUNCHING',
  'RESTARTING',
  'STALLED',
  'QUEUED',
  'LAUNCH_FAILED',
  'KILLED',
  'STOPPED',
  'INACTIVE',
] as const
export type ProcessStatus = (typeof PROCESS_STATUSES)[number]

export interface StatusLook {
  live: boolean
  text: string
  /** Theme token of the status dot's fill; null for a hollow dot. */
  dot: string | null
  /** Theme token of the status text. */
  color: string
}

export const STATUS_LOOK: Record<ProcessStatus, StatusLook> = {
  RUNNING: { live: true, text: 'running', dot: '--success', color: '--success' },
  LAUNCHING: { live: true, text: 'launching', dot: '--warning', color: '--warning' },
  RESTARTING: { live: true, text: 'restarting', dot: '--warning', color: '--warning' },
  STALLED: { live: true, text: 'stalled', dot: '--accent-warm', color: '--accent-warm' },
  QUEUED: { live: false, text: 'queued', dot: '--accent-warm', color: '--accent-warm' },
  LAUNCH_FAILED: { live: false, text: 'failed', dot: '--danger', color: '--danger' },
  KILLED: { live: false, text: 'killed', dot: '--danger', color: '--danger' },
  STOPPED: { live: false, text: 'stopped', dot: '--danger', color: '--danger' },
  INACTIVE: { live: false, text: 'inactive', dot: null, color: '--muted-foreground' },
}

export interface AppStateRecord {
  id?: JsonValue
  status?: JsonValue
  timestamp?: JsonValue
  create_time?: JsonValue
  exe?: JsonValue
  [key: string]: JsonValue | undefined
}

/** Normalised app states: digit keys with object values only, in file order. */
export type AppStates = Record<string, AppStateRecord>

const PID_KEY = /^[0-9]+$/

function isEntry(key: string, value: unknown): value is AppStateRecord {
  return PID_KEY.test(key) && isPlainObject(value)
}

/**
 * The page's reading of the file: anything but an object reads as {}, and of
 * an object only the entries under a key of decimal digits whose value is an
 * object remain, in their order. For reading only: the file keeps the rest.
 */
export function normalizeAppStates(doc: unknown): AppStates {
  if (!isPlainObject(doc)) return {}
  return fromOrderedEntries(orderedEntries(doc).filter(([k, v]) => isEntry(k, v))) as AppStates
}

/**
 * The document to write after the page changed its reading of `doc` into
 * `states`: the page's entries as changed (an entry it dropped is dropped),
 * every entry the page does not read kept where it was, new entries last.
 */
export function mergeAppStates(doc: unknown, states: AppStates): Record<string, JsonValue> {
  if (!isPlainObject(doc)) return fromOrderedEntries(orderedEntries<JsonValue>(states))
  const out: [string, JsonValue][] = []
  const taken = new Set<string>()
  for (const [k, v] of orderedEntries<JsonValue>(doc)) {
    if (Object.prototype.hasOwnProperty.call(states, k)) {
      out.push([k, states[k] as JsonValue])
      taken.add(k)
    } else if (!isEntry(k, v)) {
      out.push([k, v])
    }
  }
  for (const k of orderedKeys(states)) if (!taken.has(k)) out.push([k, states[k] as JsonValue])
  return carryNumberTexts(doc, fromOrderedEntries(out))
}

export function asStatus(value: unknown): ProcessStatus {
  return typeof value === 'string' && (PROCESS_STATUSES as readonly string[]).includes(value)
    ? (value as ProcessStatus)
    : 'INACTIVE'
}

export function isLive(status: ProcessStatus): boolean {
  return STATUS_LOOK[status]?.live === true
}

export function statusText(status: ProcessStatus): string {
  return STATUS_LOOK[status]?.text ?? 'inactive'
}

export interface Instance {
  pid: number
  record: AppStateRecord
}

const TOP_RANK = Number.MAX_SAFE_INTEGER

function rankOf(record: AppStateRecord): number {
  if (typeof record.timestamp === 'number') return record.timestamp
  return isLive(asStatus(record.status)) ? TOP_RANK : 0
}

/** The instances of a process, newest first. */
export function instancesOf(states: AppStates, processId: unknown): Instance[] {
  const found: { pid: number; record: AppStateRecord; rank: number }[] = []
  for (const [key, record] of orderedEntries<AppStateRecord>(states)) {
    if (!isEntry(key, record) || !jsonEqual(record.id, processId)) continue
    found.push({ pid: Number(key), record, rank: rankOf(record) })
  }
  found.sort((a, b) => b.rank - a.rank || b.pid - a.pid)
  return found.map(({ pid, record }) => ({ pid, record }))
}

/** The status of the newest instance; no instance reads as INACTIVE. */
export function statusOf(states: AppStates, processId: unknown): ProcessStatus {
  const first = instancesOf(states, processId)[0]
  return first ? asStatus(first.record.status) : 'INACTIVE'
}

/** When the newest instance was launched, in milliseconds since 1970. */
export function startedAtOf(states: AppStates, processId: unknown): number | undefined {
  const ts = instancesOf(states, processId)[0]?.record.timestamp
  return typeof ts === 'number' && ts > 0 ? ts * 1000 : undefined
}

/** The pids to try for a restart or a kill: live instances first, each group newest first. */
export function candidatePids(states: AppStates, processId: unknown): number[] {
  const all = instancesOf(states, processId)
  const live = all.filter((i) => isLive(asStatus(i.record.status)))
  const rest = all.filter((i) => !isLive(asStatus(i.record.status)))
  return [...live, ...rest].map((i) => i.pid)
}

export function recordedIdentityOf(record: AppStateRecord): RecordedIdentity | undefined {
  const t = record.create_time
  if (typeof t !== 'number' || !Number.isFinite(t)) return undefined
  return { createTime: t, exe: typeof record.exe === 'string' ? record.exe : null }
}

function pidKey(pid: number | string): string {
  return typeof pid === 'number' ? String(Math.trunc(pid)) : pid
}

/** States with the pid's record marked; its other fields and their order stay. */
export function markStatus(states: AppStates, pid: number | string, processId: JsonValue, status: ProcessStatus): AppStates {
  const key = pidKey(pid)
  const old = states[key]
  const record: AppStateRecord = isPlainObject(old)
    ? withKey(withKey(old, 'status', status), 'id', processId)
    : { status, id: processId }
  return withKey(states, key, record)
}

/** States with the pid's entry put back exactly as it was read. */
export function withEntry(states: AppStates, pid: number | string, record: AppStateRecord): AppStates {
  return withKey(states, pidKey(pid), record)
}

export interface Marker {
  pid: number
  status: ProcessStatus
}

/**
 * The marker a launch-mode change leaves on a process that is not running:
 * QUEUED for "always" or "scheduled", INACTIVE for "off"; none when the
 * process is live, already shows that marker, or has no instance.
 */
export function launchModeMarker(states: AppStates, processId: unknown, mode: string): Marker | null {
  const want: ProcessStatus = mode === 'off' ? 'INACTIVE' : 'QUEUED'
  const now = statusOf(states, processId)
  if (isLive(now) || now === want) return null
  const pid = candidatePids(states, processId)[0]
  return pid === undefined ? null : { pid, status: want }
}

// Restart and kill of a managed process: find its instance in the service's
// app states, prove the instance's identity to the host, terminate it and
// leave the page's marker.

import type { RecordedIdentity, TerminateResult } from '../host/types'
import type { Platform } from '../host/platform'
import { errorText } from '../host/transport'
import {
  candidatePids,
  markStatus,
  recordedIdentityOf,
  withEntry,
  type AppStateRecord,
  type AppStates,
  type ProcessStatus,
} from '../model/appStates'
import { jsonEqual, type JsonValue } from '../model/orderedJson'
import { platformTexts } from '../model/platformTexts'
import { expectedExecutables, textOf, type ProcessRecord } from '../model/processes'

export type ProcessAction = 'restart' | 'kill'

export type Terminate = (
  pid: number,
  expectedExe: string,
  recorded: RecordedIdentity | null,
  gracefulTimeoutMs: number | null,
) => Promise<TerminateResult>

export interface RestartOrKillDeps {
  terminate: Terminate
  readStates: () => Promise<AppStates>
  mutateStates: (change: (states: AppStates) => AppStates) => Promise<AppStates>
  platform: Platform
}

export interface RestartOrKillResult {
  pid: number
  method: TerminateResult['method']
  marker: ProcessStatus
}

export class NoLiveInstanceError extends Error {
  constructor(name: string) {
    super(`no running instance of ${name} was found`)
    this.name = 'NoLiveInstanceError'
  }
}

const REFUSAL = 'refusing to terminate'

/** The record's name, or its id when it has none: how errors name a process. */
function nameForErrors(record: ProcessRecord): string {
  const name = textOf(record.name)
  return name !== '' ? name : textOf(record.id)
}

function isStaleIdentity(text: string, pid: number): boolean {
  return text.startsWith(`pid ${pid} is no longer the process the service recorded`)
}

/**
 * Terminates `pid` as the first executable the host accepts. A refusal of
 * one identity moves on to the next; any other failure ends the attempt.
 * The bare file name is tried only when the service recorded the instance's
 * identity: without it, a reused pid running a program of the same name
 * would pass.
 */
export async function terminateWithFallback(
  terminate: Terminate,
  pid: number,
  executables: readonly string[],
  identity: RecordedIdentity | null,
): Promise<TerminateResult> {
  const tried = identity ? executables : executables.slice(0, 1)
  if (tried.length === 0) throw 'no executable to identify the process by'
  let refusal = ''
  for (const exe of tried) {
    try {
      return await terminate(pid, exe, identity, null)
    } catch (e) {
      const text = errorText(e)
      if (!text.includes(REFUSAL)) throw text
      refusal = text
    }
  }
  throw refusal
}

// A change that writes nothing: mutate rejects when its change throws.
const UNCHANGED = Symbol('unchanged')

export async function restartOrKill(
  record: ProcessRecord,
  action: ProcessAction,
  deps: RestartOrKillDeps,
): Promise<RestartOrKillResult> {
  const executables = expectedExecutables(record, deps.platform)
  if (executables.length === 0) {
    throw `${nameForErrors(record)} has no ${platformTexts(deps.platform).pathName}, so there is no way to identify its process`
  }
  const id = (record.id ?? null) as JsonValue
  const states = await deps.readStates()
  let stale: string | null = null

  for (const pid of candidatePids(states, id)) {
    const key = String(pid)
    const entry = states[key] as AppStateRecord
    const identity = recordedIdentityOf(entry) ?? null
    if (stale !== null && identity === null) continue

    if (action === 'kill') {
      let result: TerminateResult
      try {
        result = await terminateWithFallback(deps.terminate, pid, executables, identity)
      } catch (e) {
        const text = errorText(e)
        if (isStaleIdentity(text, pid)) {
          stale = text
          continue
        }
        throw text
      }
      if (result.method === 'not_found') continue
      await deps.mutateStates((s) => markStatus(s, pid, id, 'KILLED'))
      return { pid, method: result.method, marker: 'KILLED' }
    }

    // A restart marks the instance first, so the service does not take the
    // stop for a crash; a failed attempt puts the entry back as it was read,
    // but only while it still holds this page's marker.
    const marked = await deps.mutateStates((s) => markStatus(s, pid, id, 'RESTARTING'))
    const ours = marked[key]
    const restore = () =>
      deps
        .mutateStates((s) => {
          if (!jsonEqual(s[key], ours)) throw UNCHANGED
          return withEntry(s, pid, entry)
        })
        .catch(() => {})
    let result: TerminateResult
    try {
      result = await terminateWithFallback(deps.terminate, pid, executables, identity)
    } catch (e) {
      const text = errorText(e)
      await restore()
      if (isStaleIdentity(text, pid)) {
        stale = text
        continue
      }
      throw text
    }
    if (result.method === 'not_found') {
      await restore()
      continue
    }
    await deps.mutateStates((s) => markStatus(s, pid, id, 'RESTARTING'))
    return { pid, method: result.method, marker: 'RESTARTING' }
  }
  if (stale !== null) throw stale
  throw new NoLiveInstanceError(nameForErrors(record))
}

// The steps of taking this machine out of its site that do not need a screen.

import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import { startAgentRun, type RunOutcome } from '../stores/agentRuns'

export interface LeaveResult {
  ok: boolean
  deregistered: boolean
  error: string | null
}

/** How long a helper that already reported its result may take to exit. */
export const LEAVE_EXIT_GRACE_MS = 5_000
export const SERVICE_POLL_INTERVAL_MS = 500
export const SERVICE_WAIT_MS = 45_000

// The service's own stop and start are steps the dialog shows itself.
const HIDDEN_STEPS = new Set(['stopping the service', 'restarting the service'])

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

/** Runs the helper in mode `leave`; its status lines go to `onStatus`. Throws when it cannot start. */
export async function runLeaveHelper(bridge: HostBridge, onStatus: (text: string) => void): Promise<LeaveResult> {
  let result: LeaveResult | null = null
  let reported!: () => void
  const terminal = new Promise<void>((resolve) => (reported = resolve))
  const run = await startAgentRun('leave', {
    bridge,
    onEvent: (line) => {
      if (line.event === 'status') {
        if (!HIDDEN_STEPS.has(line.value)) onStatus(line.value)
        return
      }
      if (result !== null) return
      if (line.event === 'done') {
        const value = line.value as { deregistered?: unknown }
        result = { ok: true, deregistered: value?.deregistered !== false, error: null }
        reported()
      } else if (line.event === 'error') {
        result = { ok: false, deregistered: false, error: line.value }
        reported()
      }
    },
  })
  const outcome: RunOutcome | null = await Promise.race([
    run.completed,
    terminal.then(() => Promise.race([run.completed, delay(LEAVE_EXIT_GRACE_MS).then(() => null)])),
  ])
  if (result !== null) return result
  const stderr = outcome?.stderr.trim() ?? ''
  return { ok: false, deregistered: false, error: stderr || 'the leave helper stopped before it finished' }
}

/** Polls the service until it reaches `target`; answers whether it did before `limitMs` ran out. */
export async function waitForServiceState(
  bridge: HostBridge,
  target: 'running' | 'stopped',
  limitMs: number,
): Promise<boolean> {
  const deadline = Date.now() + limitMs
  for (;;) {
    try {
      const s = await bridge.serviceStatus()
      if (target === 'running' ? s.running : !s.installed || s.state === 'stopped') return true
    } catch {
      // A failed question is no answer.
    }
    if (Date.now() >= deadline) return false
    await delay(SERVICE_POLL_INTERVAL_MS)
  }
}

/** The text shown for a failed stop: a declined prompt in plain words. */
export function stopErrorText(e: unknown): string {
  const text = errorText(e)
  return /elevation was declined/i.test(text) ? 'the administrator prompt was declined or could not be shown' : text
}

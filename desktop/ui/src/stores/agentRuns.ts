// A run of the agent helper as one awaitable value: the host streams its
// lines as events, and the page's own run is picked out of that stream.

import { hostBridge, type HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import type { AgentEvent, AgentMode, AgentServer } from '../host/types'
import { isPlainObject, parseOrderedJson, type JsonValue } from '../model/orderedJson'

export interface PhraseValue {
  pairPhrase: string
  pairingUrl: string
  verificationUri: string
  expiresIn: number
}

export interface AuthorizedValue {
  siteId: string
  serviceRestarted: boolean
}

export type AgentLine =
  | { event: 'phrase'; value: PhraseValue }
  | { event: 'status'; value: string }
  | { event: 'authorized'; value: AuthorizedValue }
  | { event: 'done'; value: JsonValue }
  | { event: 'error'; value: string }

export const DEFAULT_PHRASE_LIFETIME_S = 600
export const AGENT_FAILED = 'the agent helper failed'

export function isTerminalLine(line: AgentLine): boolean {
  return line.event === 'authorized' || line.event === 'done' || line.event === 'error'
}

/** One line of the helper's standard output, or undefined when it is not one the page reads. */
export function parseAgentLine(text: string): AgentLine | undefined {
  const trimmed = text.trim()
  if (!trimmed.startsWith('{')) return undefined
  let parsed: JsonValue
  try {
    parsed = parseOrderedJson(trimmed)
  } catch {
    return undefined
  }
  if (!isPlainObject(parsed)) return undefined
  const value = parsed.value
  switch (parsed.event) {
    case 'phrase': {
      if (!isPlainObject(value) || typeof value.pairPhrase !== 'string' || value.pairPhrase === '') return undefined
      return {
        event: 'phrase',
        value: {
          pairPhrase: value.pairPhrase,
          pairingUrl: typeof value.pairingUrl === 'string' ? value.pairingUrl : '',
          verificationUri: typeof value.verificationUri === 'string' ? value.verificationUri : '',
          expiresIn: typeof value.expiresIn === 'number' ? value.expiresIn : DEFAULT_PHRASE_LIFETIME_S,
        },
      }
    }
    case 'status':
      return typeof value === 'string' ? { event: 'status', value } : undefined
    case 'authorized': {
      const v = isPlainObject(value) ? value : {}
      return {
        event: 'authorized',
        value: { siteId: typeof v.siteId === 'string' ? v.siteId : '', serviceRestarted: v.serviceRestarted !== false },
      }
    }
    case 'done':
      return { event: 'done', value: typeof value === 'object' && value !== null ? value : {} }
    case 'error':
      return { event: 'error', value: typeof value === 'string' ? value : AGENT_FAILED }
    default:
      return undefined
  }
}

export interface RunOutcome {
  code: number | null
  terminal: AgentLine | null
  /** Every standard-error line of the run, each followed by "\n". */
  stderr: string
}

export interface AgentRun {
  id: string
  /** Settles when the host reports the run's end; never rejects. */
  completed: Promise<RunOutcome>
  /** Asks the host to end the run; `completed` still waits for the end. */
  cancel(): void
}

export interface AgentRunOptions {
  payload?: unknown
  server?: AgentServer | null
  onEvent?: (line: AgentLine) => void
  bridge?: HostBridge
}

export async function startAgentRun(mode: AgentMode, options: AgentRunOptions = {}): Promise<AgentRun> {
  const bridge = options.bridge ?? hostBridge()
  let id: string | null = null
  const early: AgentEvent[] = []
  let terminal: AgentLine | null = null
  let stderr = ''
  let finish!: (outcome: RunOutcome) => void
  const completed = new Promise<RunOutcome>((resolve) => (finish = resolve))

  const route = (event: AgentEvent) => {
    if (!event || event.run !== id) return
    if (event.stream === 'stderr') {
      stderr += `${event.line ?? ''}\n`
    } else if (event.stream === 'exit') {
      subscription()
      finish({ code: typeof event.code === 'number' ? event.code : null, terminal, stderr })
    } else {
      const line = parseAgentLine(event.line ?? '')
      if (!line) return
      if (isTerminalLine(line)) terminal = line
      try {
        options.onEvent?.(line)
      } catch (e) {
        console.error(`an agent run listener failed: ${errorText(e)}`)
      }
    }
  }

  // Listening first means no line is missed, however fast the helper writes.
  const subscription = bridge.onAgentCli((event) => {
    if (id === null) early.push(event)
    else route(event)
  })
  await subscription.ready

  try {
    id = await bridge.agentCliStart(mode, options.payload ?? null, options.server ?? null)
  } catch (e) {
    subscription()
    throw errorText(e)
  }
  for (const event of early.splice(0)) route(event)

  const runId = id
  return { id: runId, completed, cancel: () => bridge.agentCliCancel(runId) }
}

/** The last three non-empty standard-error lines, or what the exit code says. */
export function agentFailureMessage(outcome: RunOutcome): string {
  const lines = outcome.stderr
    .trim()
    .split(/\r?\n/)
    .filter((l) => l.trim() !== '')
  if (lines.length > 0) return lines.slice(-3).join('\n')
  return `the agent helper exited with code ${outcome.code === null ? 'unknown' : outcome.code}`
}

/**
 * A whole run: answers its outcome when it ended with code 0 and a terminal
 * line that is not an error; rejects with the error line's text or the
 * failure message otherwise.
 */
export async function runAgentMode(mode: AgentMode, options: AgentRunOptions = {}): Promise<RunOutcome> {
  const run = await startAgentRun(mode, options)
  const outcome = await run.completed
  if (outcome.terminal?.event === 'error') throw outcome.terminal.value
  if (outcome.terminal === null || outcome.code !== 0) throw agentFailureMessage(outcome)
  return outcome
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryHost } from '../host/memoryHost'
import type { AgentEvent } from '../host/types'
import { agentFailureMessage, parseAgentLine, runAgentMode, startAgentRun, type AgentLine } from './agentRuns'

const EVENT = 'zorvane://agent-cli'
const settle = () => vi.advanceTimersByTimeAsync(0)

let host: MemoryHost
let script: AgentEvent[][]

/** The helper's output, emitted by the host after it has answered the start. */
function helperPrints(...events: Omit<AgentEvent, 'run'>[]) {
  script.push(events.map((e) => ({ run: 'join-0', ...e })))
}
const out = (line: string) => ({ stream: 'stdout', line, code: null })
const err = (line: string) => ({ stream: 'stderr', line, code: null })
const exit = (code: number | null) => ({ stream: 'exit', line: null, code })

beforeEach(() => {
  vi.useFakeTimers()
  host = new MemoryHost()
  script = []
  host.handle('agent_cli_start', () => {
    const batch = script.shift() ?? []
    setTimeout(() => batch.forEach((e) => host.emit(EVENT, e)), 10)
    return 'join-0'
  })
})
afterEach(() => {
  vi.useRealTimers()
})

async function run(mode = 'join' as const, onEvent?: (l: AgentLine) => void) {
  const outcome = runAgentMode(mode, { bridge: host.bridge(), onEvent })
  const caught = outcome.then(
    (v) => ({ ok: true as const, v }),
    (e: unknown) => ({ ok: false as const, e }),
  )
  await vi.advanceTimersByTimeAsync(20)
  return caught
}

describe('runAgentMode', () => {
  it.each([
    {
      what: 'a done line and exit 1 fails with the last stderr lines',
      events: [err('one'), err(''), err('two'), err('three'), err('four'), out('{"event":"done","value":{}}'), exit(1)],
      failure: 'two\nthree\nfour',
    },
    {
      what: 'exit 0 without a terminal line fails with the stderr tail',
      events: [out('{"event":"status","value":"working"}'), err('Traceback'), exit(0)],
      failure: 'Traceback',
    },
    {
      what: 'exit 0 without a terminal line or stderr names the code',
      events: [out('plain text'), exit(0)],
      failure: 'the agent helper exited with code 0',
    },
    {
      what: 'an unreadable exit status',
      events: [exit(null)],
      failure: 'the agent helper exited with code unknown',
    },
    {
      what: 'an error line fails even with exit 0',
      events: [out('{"event":"error","value":"the phrase expired"}'), exit(0)],
      failure: 'the phrase expired',
    },
    {
      what: 'an error line whose value is no text',
      events: [out('{"event":"error","value":{"x":1}}'), exit(0)],
      failure: 'the agent helper failed',
    },
  ])('$what', async ({ events, failure }) => {
    helperPrints(...events)
    expect(await run()).toEqual({ ok: false, e: failure })
  })

  it('answers the outcome of a run that ended with done and exit 0', async () => {
    helperPrints(err('warning'), out('{"event":"done","value":[1]}'), exit(0))
    expect(await run()).toEqual({
      ok: true,
      v: { code: 0, terminal: { event: 'done', value: [1] }, stderr: 'warning\n' },
    })
  })

  it('a later terminal line replaces an earlier one, and every read line reaches onEvent', async () => {
    const seen: AgentLine[] = []
    helperPrints(
      out('{"event":"phrase","value":{"pairPhrase":"blue fox"}}'),
      out('{"event":"authorized","value":{"siteId":"s1"}}'),
      out('{"event":"done"}'),
      exit(0),
    )
    const result = await run('join', (l) => seen.push(l))
    expect(seen.map((l) => l.event)).toEqual(['phrase', 'authorized', 'done'])
    expect(result).toMatchObject({ ok: true, v: { terminal: { event: 'done', value: {} } } })
  })

  it('a failed start unsubscribes and rejects with the host sentence', async () => {
    host.handle('agent_cli_start', () => {
      throw 'the bundled python interpreter is missing (x) — reinstall the zorvane agent'
    })
    expect(await run()).toEqual({ ok: false, e: 'the bundled python interpreter is missing (x) — reinstall the zorvane agent' })
    expect(host.listenerCount(EVENT)).toBe(0)
  })
})

describe('startAgentRun', () => {
  it('ignores lines of another run, and ends its subscription at exit', async () => {
    const agentRun = await startAgentRun('leave', { bridge: host.bridge() })
    host.emit(EVENT, { run: 'join-7', stream: 'stderr', line: 'not mine', code: null })
    host.emit(EVENT, { run: 'join-7', stream: 'exit', line: null, code: 3 })
    host.emit(EVENT, { run: 'join-0', stream: 'stderr', line: 'mine', code: null })
    host.emit(EVENT, { run: 'join-0', stream: 'exit', line: null, code: 0 })
    host.emit(EVENT, { run: 'join-0', stream: 'stderr', line: 'after the end', code: null })
    await expect(agentRun.completed).resolves.toEqual({ code: 0, terminal: null, stderr: 'mine\n' })
    expect(host.listenerCount(EVENT)).toBe(0)
  })

  it('queues lines that arrive before the run id is known and replays them in order', async () => {
    let answer!: (id: string) => void
    host.handle('agent_cli_start', () => new Promise((r) => (answer = r)))
    const seen: string[] = []
    const started = startAgentRun('join', {
      bridge: host.bridge(),
      payload: { wantsQuib: true },
      server: 'dev',
      onEvent: (l) => seen.push(l.event),
    })
    await settle()
    host.emit(EVENT, { run: 'join-4', stream: 'stdout', line: '{"event":"status","value":"a"}', code: null })
    host.emit(EVENT, { run: 'join-3', stream: 'stdout', line: '{"event":"status","value":"other"}', code: null })
    host.emit(EVENT, { run: 'join-4', stream: 'stdout', line: '{"event":"done"}', code: null })
    host.emit(EVENT, { run: 'join-4', stream: 'exit', line: null, code: 0 })
    answer('join-4')
    const agentRun = await started
    expect(agentRun.id).toBe('join-4')
    await expect(agentRun.completed).resolves.toMatchObject({ code: 0, terminal: { event: 'done' } })
    expect(seen).toEqual(['status', 'done'])
    expect(host.callsOf('agent_cli_start')[0].argsJson).toBe('{"mode":"join","payload":{"wantsQuib":true},"server":"dev"}')
  })

  it('starts only once the subscription stands', async () => {
    host.holdListens()
    const started = startAgentRun('quib-off', { bridge: host.bridge() })
    await settle()
    expect(host.callsOf('agent_cli_start')).toHaveLength(0)
    host.confirmListens()
    await settle()
    expect(host.callsOf('agent_cli_start')[0].args).toEqual({ mode: 'quib-off', payload: null, server: null })
    await started
  })

  it('cancel asks the host and swallows its failure; completed waits for the exit', async () => {
    host.handle('agent_cli_cancel', () => {
      throw 'the agent run table is poisoned'
    })
    const agentRun = await startAgentRun('join', { bridge: host.bridge() })
    agentRun.cancel()
    await settle()
    expect(host.callsOf('agent_cli_cancel')[0].args).toEqual({ run: 'join-0' })
    let done = false
    void agentRun.completed.then(() => (done = true))
    await settle()
    expect(done).toBe(false)
    host.emit(EVENT, { run: 'join-0', stream: 'exit', line: null, code: 1 })
    await settle()
    expect(done).toBe(true)
  })
})

describe('parseAgentLine', () => {
  it.each([
    {
      line: '  {"event":"phrase","value":{"pairPhrase":"red owl","pairingUrl":"https://x/p","expiresIn":90}} ',
      want: { event: 'phrase', value: { pairPhrase: 'red owl', pairingUrl: 'https://x/p', verificationUri: '', expiresIn: 90 } },
    },
    {
      line: '{"event":"phrase","value":{"pairPhrase":"red owl","expiresIn":"90"}}',
      want: { event: 'phrase', value: { pairPhrase: 'red owl', pairingUrl: '', verificationUri: '', expiresIn: 600 } },
    },
    { line: '{"event":"phrase","value":{"pairPhrase":""}}', want: undefined },
    { line: '{"event":"status","value":"waiting"}', want: { event: 'status', value: 'waiting' } },
    { line: '{"event":"status","value":3}', want: undefined },
    { line: '{"event":"authorized"}', want: { event: 'authorized', value: { siteId: '', serviceRestarted: true } } },
    {
      line: '{"event":"authorized","value":{"siteId":"s","serviceRestarted":false}}',
      want: { event: 'authorized', value: { siteId: 's', serviceRestarted: false } },
    },
    {
      line: '{"event":"authorized","value":{"serviceRestarted":0}}',
      want: { event: 'authorized', value: { siteId: '', serviceRestarted: true } },
    },
    { line: '{"event":"done","value":"ok"}', want: { event: 'done', value: {} } },
    { line: '{"event":"error"}', want: { event: 'error', value: 'the agent helper failed' } },
    { line: '{"event":"progress","value":1}', want: undefined },
    { line: '[{"event":"done"}]', want: undefined },
    { line: '{"event":"done"', want: undefined },
    { line: 'Traceback (most recent call last):', want: undefined },
  ])('$line', ({ line, want }) => {
    expect(parseAgentLine(line)).toEqual(want)
  })
})

describe('agentFailureMessage', () => {
  it.each([
    { stderr: '\n\na\r\nb\n  \nc\nd\n', code: 2, want: 'b\nc\nd' },
    { stderr: '   \n', code: 2, want: 'the agent helper exited with code 2' },
    { stderr: '', code: null, want: 'the agent helper exited with code unknown' },
  ])('$stderr with code $code', ({ stderr, code, want }) => {
    expect(agentFailureMessage({ stderr, code, terminal: null })).toBe(want)
  })
})

// A host that lives in memory: a data folder of JSON texts, command handlers a
// test sets, and events a test emits. It speaks the same transport as the
// program's shell, JSON text in and out, so key order is tested end to end.

import { parseOrderedJson, stringifyOrdered, type JsonValue } from '../model/orderedJson'
import { HostBridge } from './bridge'
import type { EventHandler, HostTransport } from './transport'

export type CommandHandler = (args: Record<string, JsonValue>, host: MemoryHost) => unknown

export interface HostCall {
  name: string
  args: Record<string, JsonValue>
  /** The arguments exactly as the page wrote them. */
  argsJson: string
}

export class MemoryHost implements HostTransport {
  platform: string
  /** Data-folder files, relative path → text. */
  readonly files = new Map<string, string>()
  readonly calls: HostCall[] = []
  private readonly handlers = new Map<string, CommandHandler>()
  private readonly listeners = new Map<string, Set<EventHandler>>()
  private heldListens: (() => void)[] | null = null

  constructor(platform = 'linux') {
    this.platform = platform
    this.handle('read_zorvane_json', ({ path }) => {
      const text = this.files.get(String(path))
      return text === undefined ? {} : parseOrderedJson(text)
    })
    this.handle('write_zorvane_json', ({ path, json }) => {
      const text = stringifyOrdered(json)
      this.files.set(String(path), text)
      return { lock: 'acquired', waitedMs: 0, attempts: 1, bytes: text.length }
    })
  }

  bridge(): HostBridge {
    return new HostBridge(this)
  }

  /** Sets what a command answers; a throw or a rejection is the host's error sentence. */
  handle(name: string, handler: CommandHandler): this {
    this.handlers.set(name, handler)
    return this
  }

  /** The handler a command has now, to wrap it; the built-in file commands always have one. */
  handlerOf(name: string): CommandHandler {
    const handler = this.handlers.get(name)
    if (!handler) throw new Error(`no handler for ${name}`)
    return handler
  }

  /** Replaces a file's text, as the service would. */
  setFile(path: string, value: unknown): void {
    this.files.set(path, typeof value === 'string' ? value : stringifyOrdered(value))
  }

  file(path: string): JsonValue | undefined {
    const text = this.files.get(path)
    return text === undefined ? undefined : parseOrderedJson(text)
  }

  callsOf(name: string): HostCall[] {
    return this.calls.filter((c) => c.name === name)
  }

  async invokeJson(name: string, argsJson: string): Promise<string> {
    const args = parseOrderedJson(argsJson) as Record<string, JsonValue>
    this.calls.push({ name, args, argsJson })
    const handler = this.handlers.get(name)
    if (!handler) throw `Command ${name} not found`
    const answer = await handler(args, this)
    return stringifyOrdered(answer ?? null)
  }

  async invokeBytes(name: string, body: Uint8Array): Promise<string> {
    this.calls.push({ name, args: { bytes: Array.from(body) }, argsJson: '' })
    const handler = this.handlers.get(name)
    if (!handler) throw `Command ${name} not found`
    return stringifyOrdered((await handler({ bytes: Array.from(body) }, this)) ?? null)
  }

  /** From now on subscriptions are confirmed only when `confirmListens` runs. */
  holdListens(): void {
    this.heldListens ??= []
  }

  confirmListens(): void {
    const held = this.heldListens ?? []
    this.heldListens = null
    held.forEach((confirm) => confirm())
  }

  listen(event: string, handler: EventHandler): Promise<() => void> {
    return new Promise((resolve) => {
      const confirm = () => {
        let set = this.listeners.get(event)
        if (!set) this.listeners.set(event, (set = new Set()))
        // A wrapper per call, so the same handler subscribed twice is two subscriptions.
        const one: EventHandler = (p, r) => handler(p, r)
        set.add(one)
        resolve(() => {
          set.delete(one)
        })
      }
      if (this.heldListens) this.heldListens.push(confirm)
      else confirm()
    })
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0
  }

  emit(event: string, payload: unknown): void {
    const raw = stringifyOrdered(payload)
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(parseOrderedJson(raw), raw)
  }
}

/**
 * A running service whose status file is written on time: each query finds
 * the file a second older, so every answer is a new record with the same
 * meaning, as a real service's answers are.
 */
export function answerRunningService(host: MemoryHost): MemoryHost {
  let age = 0
  return host.handle('service_status', () => ({
    installed: true,
    running: true,
    state: 'running',
    startType: 'auto_start',
    statusFile: { exists: true, ageSecs: age++, stale: false },
  }))
}

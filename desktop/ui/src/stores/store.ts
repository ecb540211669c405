// The common shape of the page's stores: a snapshot that React can read with
// useSyncExternalStore, and a lifetime after which nothing changes it.

import type { HostBridge } from '../host/bridge'

export type Listener = () => void

export abstract class Store<S extends object> {
  private current: S
  private readonly listeners = new Set<Listener>()
  private readonly lifetime = new AbortController()

  protected constructor(initial: S) {
    this.current = initial
  }

  /** Aborts when the store is torn down; hand it to subscriptions the store owns. */
  protected get signal(): AbortSignal {
    return this.lifetime.signal
  }

  get gone(): boolean {
    return this.lifetime.signal.aborted
  }

  readonly subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener)
    return () => {
      this.listeners.delete(listener)
    }
  }

  readonly getSnapshot = (): S => this.current

  /** Ignored once the store is gone, so late answers change nothing. */
  protected update(patch: Partial<S>): void {
    if (this.gone) return
    this.current = { ...this.current, ...patch }
    for (const l of [...this.listeners]) l()
  }

  dispose(): void {
    if (this.gone) return
    this.beforeDispose()
    this.lifetime.abort()
    this.listeners.clear()
  }

  protected beforeDispose(): void {}
}

// One chain of edits per file ---------------------------------------------------

const chains = new WeakMap<HostBridge, Map<string, Promise<unknown>>>()

/**
 * Runs `job` after every earlier job for the same file and host has settled,
 * successfully or not, so two read-modify-write cycles of one file never
 * interleave and a failed one never blocks the next.
 */
export function enqueueEdit<T>(bridge: HostBridge, path: string, job: () => Promise<T>): Promise<T> {
  let files = chains.get(bridge)
  if (!files) chains.set(bridge, (files = new Map()))
  const previous = files.get(path) ?? Promise.resolve()
  const run = previous.then(job)
  const tail = run.catch(() => {})
  files.set(path, tail)
  // Drop the entry once nothing waits behind this job, so idle files cost nothing.
  tail.then(() => {
    if (files!.get(path) === tail) files!.delete(path)
  })
  return run
}

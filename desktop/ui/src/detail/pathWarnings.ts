import type { Platform } from '../host/platform'
import { checkPath, type PathField, type PathProblem, type Probe } from './paths'

export interface PathWarning extends PathProblem {
  field: PathField
  /** The process id in the editor; the card's path in the drop import. */
  subject: string
  /** The checked text, trimmed: a warning counts only while its field still holds it. */
  value: string
}

/**
 * The problems found by the path checks. Checks run concurrently; a number
 * per field and subject lets only the newest check of a field add a warning.
 */
export class PathWarnings {
  private list: PathWarning[] = []
  private readonly generations = new Map<string, number>()
  private readonly listeners = new Set<() => void>()

  constructor(
    private readonly probe: Probe,
    private readonly platform: () => Platform,
  ) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }
  readonly getSnapshot = (): PathWarning[] => this.list

  private set(next: PathWarning[]): void {
    this.list = next
    for (const l of [...this.listeners]) l()
  }

  /** Resolves when every check it started has settled. */
  check(subject: string, pairs: readonly (readonly [PathField, string])[]): Promise<void> {
    return Promise.all(
      pairs.map(async ([field, value]) => {
        const key = JSON.stringify([subject, field])
        const generation = (this.generations.get(key) ?? 0) + 1
        this.generations.set(key, generation)
        this.set(this.list.filter((w) => !(w.subject === subject && w.field === field)))
        let problem: PathProblem | null = null
        try {
          problem = await checkPath(field, value, this.probe, this.platform())
        } catch {
          problem = null
        }
        if (problem && this.generations.get(key) === generation) this.set([...this.list, { ...problem, field, subject, value: value.trim() }])
      }),
    ).then(() => undefined)
  }

  dismiss(warning: PathWarning): void {
    this.set(this.list.filter((w) => w !== warning))
  }
}

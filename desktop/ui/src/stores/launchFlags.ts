import type { HostBridge } from '../host/bridge'
import type { AgentServer } from '../host/types'
import { Store } from './store'

export const PAIR_FLAG = '--pair'
export const RESTART_PROMPT_FLAG = '--restart-prompt'
export const QUIB_FLAG = '--quib'

export interface LaunchFlagState {
  /** The argument list that armed the watch; empty while not armed. */
  argv: string[]
  armed: boolean
}

function strings(list: unknown): string[] | null {
  return Array.isArray(list) && list.every((x) => typeof x === 'string') ? list : null
}

/** Armed while the program was started, or started again, with `flag`. */
export class LaunchFlagWatch extends Store<LaunchFlagState> {
  constructor(
    bridge: HostBridge,
    readonly flag: string,
  ) {
    super({ argv: [], armed: false })
    bridge
      .launchArgs()
      .then((argv) => this.take(strings(argv)))
      .catch(() => {})
    bridge.onSecondInstance((payload) => this.take(strings(payload?.argv)), { signal: this.signal })
  }

  dismiss(): void {
    this.update({ argv: [], armed: false })
  }

  private take(argv: string[] | null): void {
    if (argv && argv.includes(this.flag)) this.update({ argv: [...argv], armed: true })
  }
}

export function wantsQuibFlag(argv: readonly string[]): boolean {
  return argv.includes(QUIB_FLAG)
}

/** The join server the arguments pick: the first "--server" decides, and only "dev" or "prod" count. */
export function serverFlag(argv: readonly string[]): AgentServer | undefined {
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]
    let value: string | undefined
    if (a === '--server') value = argv[i + 1]
    else if (a.startsWith('--server=')) value = a.slice('--server='.length)
    else continue
    return value === 'dev' || value === 'prod' ? value : undefined
  }
  return undefined
}

export interface JoinFlags {
  server: AgentServer | undefined
  wantsQuib: boolean
}

/**
 * What a launch asks of the join: only an argument list that also holds
 * "--pair" counts, so "--server" and "--quib" alone do nothing.
 */
export function joinFlagsOf(argv: readonly string[]): JoinFlags | null {
  if (!argv.includes(PAIR_FLAG)) return null
  return { server: serverFlag(argv), wantsQuib: wantsQuibFlag(argv) }
}

import type { HostBridge } from '../host/bridge'
import { DataFiles, UPDATE_IN_PROGRESS_FILE, type ServiceStatus } from '../host/types'
import type { JsonValue } from '../model/orderedJson'
import { FileChangeDebounce } from './fileChangeDebounce'
import { Store } from './store'
import { updateInProgress } from './updateInProgress'

export const SERVICE_POLL_MS = 15_000
export const REFRESH_AFTER_START_MS = [2_000, 6_000] as const

export interface ServiceStatusState {
  status: ServiceStatus | null
  /** The service's own status file, as last read. */
  statusFile: JsonValue | null
  starting: boolean
}

export interface ServiceStatusOptions {
  /** Milliseconds since 1970; the update file's age is measured against it. */
  now?: () => number
}

/**
 * The service's state, kept fresh by the file watcher and a cheap poll. Once
 * per page load it also starts a service that is installed but stopped,
 * unless an update is under way or a flow holds it back.
 */
export class ServiceStatusStore extends Store<ServiceStatusState> {
  private readonly debounce: FileChangeDebounce
  private readonly poll: ReturnType<typeof setInterval>
  private readonly timers = new Set<ReturnType<typeof setTimeout>>()
  private readonly now: () => number
  private holds = 0
  /** Decided: the page will not start the service by itself any more. */
  private settled = false

  constructor(
    private readonly bridge: HostBridge,
    options: ServiceStatusOptions = {},
  ) {
    super({ status: null, statusFile: null, starting: false })
    this.now = options.now ?? Date.now
    this.debounce = new FileChangeDebounce(bridge, 'service_status', () => void this.refresh())
    this.poll = setInterval(() => void this.queryService(), SERVICE_POLL_MS)
    void this.refresh()
  }

  /** Asks the service and reads the status file, each on its own; failures keep the old value. */
  async refresh(): Promise<void> {
    await Promise.all([this.queryService(), this.readStatusFile()])
  }

  /**
   * Starts the service; afterwards looks again at 2 s and 6 s. A failure
   * reaches the caller.
   */
  async start(allowElevation: boolean = true): Promise<void> {
    this.update({ starting: true })
    try {
      await this.bridge.serviceStart(allowElevation)
    } finally {
      this.update({ starting: false })
      if (!this.gone) {
        for (const delay of REFRESH_AFTER_START_MS) {
          const t = setTimeout(() => {
            this.timers.delete(t)
            void this.refresh()
          }, delay)
          this.timers.add(t)
        }
      }
    }
  }

  /**
   * Keeps the page from starting the service by itself while held. The first
   * call of the release ends the hold and the page's own start for good.
   */
  hold(): () => void {
    this.holds++
    let released = false
    return () => {
      if (released) return
      released = true
      this.holds--
      this.settled = true
    }
  }

  private async queryService(): Promise<void> {
    let status: ServiceStatus
    try {
      status = await this.bridge.serviceStatus()
    } catch {
      return
    }
    if (this.gone) return
    this.update({ status })
    void this.startOnce()
  }

  private async readStatusFile(): Promise<void> {
    try {
      const statusFile = await this.bridge.readZorvaneJson(DataFiles.serviceStatus)
      this.update({ statusFile })
    } catch {
      // the last good copy stays
    }
  }

  private blocked(): boolean {
    return this.settled || this.holds > 0 || this.gone
  }

  private async startOnce(): Promise<void> {
    const status = this.getSnapshot().status
    if (this.blocked() || status === null) return
    if (status.running) {
      this.settled = true
      return
    }
    if (!status.installed || status.state === 'start_pending') return
    let update: unknown = null
    try {
      update = await this.bridge.readZorvaneJson(UPDATE_IN_PROGRESS_FILE)
    } catch {
      update = null
    }
    if (this.blocked()) return
    if (updateInProgress(update, this.now())) return
    this.settled = true
    this.start(false).catch(() => {})
  }

  protected override beforeDispose(): void {
    this.debounce.dispose()
    clearInterval(this.poll)
    for (const t of this.timers) clearTimeout(t)
    this.timers.clear()
  }
}

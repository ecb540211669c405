import type { HostBridge } from '../host/bridge'
import type { Subscription } from '../host/subscription'
import type { FileKind } from '../host/types'

export const FILE_CHANGE_QUIET_MS = 80

/**
 * Turns a burst of change events for one file into one reload, `delayMs`
 * after the last event. The host already waits for its own quiet period, so
 * this only merges what is left of a burst.
 */
export class FileChangeDebounce {
  private timer: ReturnType<typeof setTimeout> | null = null
  private reload: () => void
  private readonly subscription: Subscription
  private disposed = false

  constructor(bridge: HostBridge, kind: FileKind, reload: () => void, delayMs: number = FILE_CHANGE_QUIET_MS) {
    this.reload = reload
    this.subscription = bridge.onFileChangedFor(kind, () => {
      if (this.disposed) return
      if (this.timer !== null) clearTimeout(this.timer)
      this.timer = setTimeout(() => {
        this.timer = null
        if (!this.disposed) this.reload()
      }, delayMs)
    })
  }

  /** The reload the next timer runs; the latest one given wins. */
  setReload(reload: () => void): void {
    this.reload = reload
  }

  get ready(): Promise<void> {
    return this.subscription.ready
  }

  dispose(): void {
    this.disposed = true
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
    this.subscription()
  }
}

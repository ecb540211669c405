import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import { DataFiles } from '../host/types'
import type { JsonValue } from '../model/orderedJson'
import { FileChangeDebounce } from './fileChangeDebounce'
import { enqueueEdit, Store } from './store'

export interface ConfigState {
  /** The last document read or written, key order kept; null until the first read. */
  config: JsonValue | null
  error: string | null
  /** True until the first read settles. */
  loading: boolean
}

export type DocumentChange<T> = (current: T) => T | Promise<T>

/** The page's copy of config/config.json. The file is the truth: every edit re-reads it. */
export class ConfigStore extends Store<ConfigState> {
  readonly path = DataFiles.config
  private readonly debounce: FileChangeDebounce

  constructor(private readonly bridge: HostBridge) {
    super({ config: null, error: null, loading: true })
    this.debounce = new FileChangeDebounce(bridge, 'config', () => void this.reload())
    void this.reload()
  }

  /** Reads the file; a failure keeps the last document and sets `error`. Never rejects. */
  async reload(): Promise<void> {
    try {
      const config = await this.bridge.readZorvaneJson(this.path)
      this.update({ config, error: null, loading: false })
    } catch (e) {
      this.update({ error: errorText(e), loading: false })
    }
  }

  /**
   * Read-modify-write of the file, after every earlier edit of it: reads the
   * file afresh, applies `change` and writes the result. Rejects with the
   * failure's text; nothing is written when the read or the change fails.
   */
  mutate<T extends JsonValue = JsonValue>(change: DocumentChange<T>): Promise<T> {
    return enqueueEdit(this.bridge, this.path, async () => {
      let next: T
      try {
        const current = (await this.bridge.readZorvaneJson(this.path)) as T
        next = await change(current)
        await this.bridge.writeZorvaneJson(this.path, next)
      } catch (e) {
        throw errorText(e)
      }
      this.update({ config: next, error: null, loading: false })
      return next
    })
  }

  protected override beforeDispose(): void {
    this.debounce.dispose()
  }
}

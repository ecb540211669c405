import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import { DataFiles } from '../host/types'
import { mergeAppStates, normalizeAppStates, type AppStates } from '../model/appStates'
import type { DocumentChange } from './configStore'
import { FileChangeDebounce } from './fileChangeDebounce'
import { enqueueEdit, Store } from './store'

export interface AppStatesState {
  /** The page's reading of tmp/app_states.json, keyed by pid in file order. */
  states: AppStates
  error: string | null
}

/**
 * The page's copy of tmp/app_states.json. The service owns the file: the
 * page's edits change only the entries it reads, and everything else in the
 * document is written back as it was read, in its place.
 */
export class AppStatesStore extends Store<AppStatesState> {
  readonly path = DataFiles.appStates
  private readonly debounce: FileChangeDebounce

  constructor(private readonly bridge: HostBridge) {
    super({ states: {}, error: null })
    this.debounce = new FileChangeDebounce(bridge, 'app_states', () => void this.reload())
    void this.reload()
  }

  /** Reads the file; a failure keeps the last states and sets `error`. Never rejects. */
  async reload(): Promise<void> {
    await this.read().catch(() => {})
  }

  /** A fresh read, stored and answered; rejects with the failure's text. */
  async read(): Promise<AppStates> {
    try {
      const states = normalizeAppStates(await this.bridge.readZorvaneJson(this.path))
      this.update({ states, error: null })
      return states
    } catch (e) {
      const text = errorText(e)
      this.update({ error: text })
      throw text
    }
  }

  /**
   * Read-modify-write after every earlier edit of the file: `change` gets the
   * fresh states and answers the new ones, which are written into the
   * document as read. Answers the new states.
   */
  mutate(change: DocumentChange<AppStates>): Promise<AppStates> {
    return enqueueEdit(this.bridge, this.path, async () => {
      let states: AppStates
      try {
        const doc = await this.bridge.readZorvaneJson(this.path)
        const written = mergeAppStates(doc, await change(normalizeAppStates(doc)))
        await this.bridge.writeZorvaneJson(this.path, written)
        states = normalizeAppStates(written)
      } catch (e) {
        throw errorText(e)
      }
      this.update({ states, error: null })
      return states
    })
  }

  protected override beforeDispose(): void {
    this.debounce.dispose()
  }
}

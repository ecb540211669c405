import type { HostBridge } from '../host/bridge'
import type { DetailSection, DetailSections } from '../host/types'
import { isPlainObject } from '../model/orderedJson'
import { Store } from './store'

export const DEFAULT_DETAIL_SECTIONS: DetailSections = { whatToRun: true, whenToRun: true, howToRun: false }

export interface DetailSectionsState {
  sections: DetailSections
}

/** Which sections of the process editor are open; every toggle is one write. */
export class DetailSectionsStore extends Store<DetailSectionsState> {
  private toggled = false

  constructor(private readonly bridge: HostBridge) {
    super({ sections: DEFAULT_DETAIL_SECTIONS })
    bridge
      .detailSections()
      .then((answer) => {
        if (this.toggled || !isPlainObject(answer)) return
        const sections = { ...DEFAULT_DETAIL_SECTIONS }
        for (const k of Object.keys(sections) as DetailSection[]) {
          if (typeof answer[k] === 'boolean') sections[k] = answer[k]
        }
        this.update({ sections })
      })
      .catch(() => {})
  }

  toggle(section: DetailSection, open: boolean): void {
    if (this.gone) return
    this.toggled = true
    this.update({ sections: { ...this.getSnapshot().sections, [section]: open } })
    this.bridge.setDetailSection(section, open).catch(() => {})
  }
}

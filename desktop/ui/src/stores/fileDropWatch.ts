import type { HostBridge } from '../host/bridge'
import { Store } from './store'

export interface FileDropState {
  /** Files are being dragged over the window. */
  hovering: boolean
}

export type DropHandler = (paths: string[]) => void

export interface FileDropOptions {
  /** True while a process row is being dragged inside the page. */
  reorderDragActive?: () => boolean
}

/** Follows the window's native file drags; dropped paths go to the latest handler. */
export class FileDropWatch extends Store<FileDropState> {
  private handler: DropHandler

  constructor(bridge: HostBridge, handler: DropHandler, options: FileDropOptions = {}) {
    super({ hovering: false })
    this.handler = handler
    const reordering = options.reorderDragActive ?? (() => false)
    bridge.onDragDrop(
      (event) => {
        if (event.type === 'leave') {
          this.update({ hovering: false })
          return
        }
        if (reordering()) return
        if (event.type === 'drop') {
          this.update({ hovering: false })
          if (event.paths.length > 0 && !this.gone) this.handler([...event.paths])
          return
        }
        this.update({ hovering: true })
      },
      { signal: this.signal },
    )
  }

  setHandler(handler: DropHandler): void {
    this.handler = handler
  }
}

import type { HostBridge } from '../host/bridge'
import { Store } from './store'

export const DEFAULT_SIDEBAR_WIDTH = 288
export const MIN_SIDEBAR_WIDTH = 200
export const MAX_SIDEBAR_WIDTH = 400
export const COLLAPSED_COLUMN_WIDTH = 48
export const LAYOUT_WRITE_DELAY_MS = 250

export interface LayoutState {
  collapsed: boolean
  width: number
  /** The sidebar column as drawn: narrow while collapsed. */
  columnWidth: number
}

export function sidebarWidthOf(w: unknown): number {
  if (typeof w !== 'number' || !Number.isFinite(w)) return DEFAULT_SIDEBAR_WIDTH
  return Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, Math.round(w)))
}

export function columnWidthOf(state: { collapsed: boolean; width: number }): number {
  return state.collapsed ? COLLAPSED_COLUMN_WIDTH : state.width
}

/**
 * The sidebar's layout. The user's changes apply at once and reach the host
 * 250 ms after the last one, so a drag costs one pair of writes.
 */
export class LayoutStore extends Store<LayoutState> {
  private changedByUser = false
  private pending: { width?: number; collapsed?: boolean } = {}
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(private readonly bridge: HostBridge) {
    super({ collapsed: false, width: DEFAULT_SIDEBAR_WIDTH, columnWidth: DEFAULT_SIDEBAR_WIDTH })
    bridge
      .sidebarWidth()
      .then((w) => {
        if (!this.changedByUser) this.apply({ width: sidebarWidthOf(w) })
      })
      .catch(() => {})
    bridge
      .sidebarCollapsed()
      .then((c) => {
        if (!this.changedByUser && typeof c === 'boolean') this.apply({ collapsed: c })
      })
      .catch(() => {})
  }

  set(collapsed: boolean, width: number): void {
    if (this.gone) return
    const before = this.getSnapshot()
    const next = { collapsed, width: sidebarWidthOf(width) }
    this.changedByUser = true
    this.apply(next)
    if (next.width !== before.width) this.pending.width = next.width
    if (next.collapsed !== before.collapsed) this.pending.collapsed = next.collapsed
    this.schedule()
  }

  setCollapsed(collapsed: boolean): void {
    if (this.gone || collapsed === this.getSnapshot().collapsed) return
    this.changedByUser = true
    this.apply({ collapsed })
    this.pending.collapsed = collapsed
    this.schedule()
  }

  /** Writes what is pending now. */
  commit(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
    const { width, collapsed } = this.pending
    this.pending = {}
    if (width !== undefined) this.bridge.setSidebarWidth(width).catch(() => {})
    if (collapsed !== undefined) this.bridge.setSidebarCollapsed(collapsed).catch(() => {})
  }

  private apply(patch: Partial<Omit<LayoutState, 'columnWidth'>>): void {
    const merged = { ...this.getSnapshot(), ...patch }
    this.update({ ...patch, columnWidth: columnWidthOf(merged) })
  }

  private schedule(): void {
    if (this.pending.width === undefined && this.pending.collapsed === undefined) return
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = setTimeout(() => this.commit(), LAYOUT_WRITE_DELAY_MS)
  }

  protected override beforeDispose(): void {
    this.commit()
  }
}

import { createContext, useContext } from 'react'
import type { Platform } from '../host/platform'
import type { ConfigDocument, ProcessRecord } from '../model/processes'
import type { PageStores } from '../stores/pageStores'
import type { RowAction } from '../processes/ProcessList'
import type { ConfirmRequest } from './ConfirmDialog'

/** The four dialogs of which at most one is open. */
export type ShellDialog = 'join' | 'leave' | 'report' | 'settings'

/** What the shell offers every screen inside it. */
export interface ShellServices {
  stores: PageStores
  platform: Platform
  /** Asks the user first; only the confirm button runs the action. */
  confirm(request: ConfirmRequest): void
  /** One edit of config.json; on failure an error toast titled `title`, and null. */
  editConfig(title: string, change: (config: ConfigDocument) => ConfigDocument): Promise<ConfigDocument | null>
  /** The same for the selected record only; nothing when none is selected. */
  editSelected(title: string, change: (record: ProcessRecord) => ProcessRecord): Promise<ConfigDocument | null>
  select(id: string | null): void
  openDialog(dialog: ShellDialog | null): void
  /** What the host said about itself; null until answered and after a failure. */
  host: HostFacts
  /** The list's row actions, with their confirmations and toasts, for any screen that offers them. */
  processAction(action: RowAction, id: string): void
  /** Starts the service with elevation allowed; a failure shows as a toast. */
  startService(): void
  /** Switches start on login; the host's answer becomes the value. */
  setStartOnLogin(enabled: boolean): void
}

export interface HostFacts {
  hostName: string | null
  startOnLogin: boolean | null
  screenRecording: boolean | null
  accessibility: boolean | null
  clipboardSharing: boolean | null
}

export const ShellContext = createContext<ShellServices | null>(null)

export function useShell(): ShellServices {
  const shell = useContext(ShellContext)
  if (!shell) throw new Error('useShell outside the application shell')
  return shell
}

// Texts and flows of the AI-tool integration that do not need a screen.

import type { FleetState } from '../host/types'
import { PRODUCTION_ORIGIN } from '../model/site'

export const QUIB_REFRESH_MS = 10_000
export const GUIDE_URL = `${PRODUCTION_ORIGIN}/docs/agent/quib-mcp`

export function tierText(tier: number | null | undefined): string {
  switch (tier) {
    case 1:
      return 'read'
    case 2:
      return 'bounded changes'
    case 3:
      return 'privileged'
    default:
      return 'not set'
  }
}

export function machinesText(fleet: FleetState): string {
  if (fleet.wholeSite) return 'the whole site'
  const ids = Array.isArray(fleet.machineIds) ? fleet.machineIds : []
  return ids.length > 0 ? ids.join(', ') : 'no machines'
}

/** "a", "a and b", "a, b and c". */
export function joinLabels(labels: readonly string[]): string {
  if (labels.length <= 1) return labels.join('')
  return `${labels.slice(0, -1).join(', ')} and ${labels[labels.length - 1]}`
}

/** One path as a shell would take it: POSIX paths in single quotes, others in double quotes. */
function quotePath(path: string): string {
  return path.startsWith('/') ? `'${path.replaceAll("'", "'\\''")}'` : `"${path}"`
}

export function mcpCommandText(command: readonly [string, string]): string {
  return `${quotePath(command[0])} ${quotePath(command[1])}`
}
